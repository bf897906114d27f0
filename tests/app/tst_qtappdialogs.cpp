// The real message boxes: a peer's text is shown as typed, never as markup.
#include "app/dialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include <functional>

// Each slot runs one of the dialog calls for real and lets a queued callback answer the modal box,
// so the tests never block waiting for a person.
class QtAppDialogsTest : public QObject
{
    Q_OBJECT

private:
    // Stays at its defaults unless the callback finds the expected modal widget, so a missing
    // dialog fails on found and not on a format comparison.
    struct Seen
    {
        Qt::TextFormat format = Qt::AutoText;
        QString text;
        bool found = false;
    };

    // Answers the next message box with the given button and reports how it
    // showed its text.
    static void answerNextBox(Seen& seen, QMessageBox::StandardButton answer)
    {
        // A zero-delay timer only fires once an event loop runs, which here is the modal dialog's
        // own loop, so the lambda sees the box while it is shown; seen is captured by reference
        // and must outlive that call.
        QTimer::singleShot(0, qApp, [&seen, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // With no modal message box the lambda returns without closing anything, and found
            // stays false.
            if (!box)
                return;
            seen.found = true;
            seen.format = box->textFormat();
            seen.text = box->text();
            // done ends the box's loop with the button as its result, which the confirm call then
            // turns into its answer.
            box->done(answer);
        });
    }

private slots:
    void peerTextIsShownAsPlainText_data()
    {
        // kind selects the call: 0 and 1 use confirm with different tones, 2 information and 3
        // warning.
        QTest::addColumn<int>("kind");
        QTest::newRow("question") << 0;
        QTest::newRow("warning question") << 1;
        QTest::newRow("information") << 2;
        QTest::newRow("warning") << 3;
    }

    void peerTextIsShownAsPlainText()
    {
        QFETCH(int, kind);
        // Holds bold and link markup, so the comparisons below pass only if the box keeps the
        // string unchanged and reports PlainText.
        const QString text = QStringLiteral("<b>bank</b> wants to send <a href='x'>invoice.pdf</a>");
        QtAppDialogs dialogs;
        Seen seen;
        // Must be queued before the call, because the dialog call does not return until the box is
        // closed.
        answerNextBox(seen, QMessageBox::Yes);
        bool answer = false;
        switch (kind) {
        case 0:
            answer = dialogs.confirm(nullptr, QStringLiteral("File"), text, AppDialogs::Tone::Question, false);
            break;
        case 1:
            answer = dialogs.confirm(nullptr, QStringLiteral("File"), text, AppDialogs::Tone::Warning, true);
            break;
        case 2:
            dialogs.information(nullptr, QStringLiteral("File"), text);
            break;
        default:
            dialogs.warning(nullptr, QStringLiteral("File"), text);
            break;
        }
        QVERIFY(seen.found);
        QCOMPARE(seen.format, Qt::PlainText);
        QCOMPARE(seen.text, text);
        // Only confirm returns a value; kinds 2 and 3 leave answer false, so it is checked only
        // for kinds 0 and 1.
        if (kind < 2)
            QVERIFY(answer);
    }

    void askedTextNamesPeersAsPlainText_data()
    {
        QTest::addColumn<bool>("multiline");
        QTest::newRow("line") << false;
        QTest::newRow("multiline") << true;
    }

    // The question names a buddy or group as the server sent it.
    void askedTextNamesPeersAsPlainText()
    {
        QFETCH(bool, multiline);
        const QString label = QStringLiteral("Alias for <img src='/tmp/x.png'><b>bob</b>:");
        QtAppDialogs dialogs;
        Seen seen;
        QTimer::singleShot(0, qApp, [&seen, label] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // Finds the label whose text is exactly the string passed, then records its format.
            for (QLabel* shown : dialog->findChildren<QLabel*>()) {
                if (shown->text() == label) {
                    seen.found = true;
                    seen.format = shown->textFormat();
                }
            }
            // Replacing the preset "old" before accepting shows that the answer comes from the
            // dialog and not from the default.
            dialog->setTextValue(QStringLiteral("typed"));
            dialog->accept();
        });
        const std::optional<QString> answer =
            multiline ? dialogs.askMultilineText(nullptr, QStringLiteral("Alias"), label, QStringLiteral("old"))
                      : dialogs.askText(nullptr, QStringLiteral("Alias"), label, QStringLiteral("old"),
                                        QLineEdit::Normal);
        QVERIFY(seen.found);
        QCOMPARE(seen.format, Qt::PlainText);
        QCOMPARE(answer, std::optional<QString>(QStringLiteral("typed")));
    }

    void confirmReportsNo()
    {
        QtAppDialogs dialogs;
        Seen seen;
        // Answering No must make confirm return false, whatever its final flag is.
        answerNextBox(seen, QMessageBox::No);
        QVERIFY(!dialogs.confirm(nullptr, QStringLiteral("Remove"), QStringLiteral("Remove bob?"),
                                 AppDialogs::Tone::Question, true));
        QVERIFY(seen.found);
    }
};

QTEST_MAIN(QtAppDialogsTest)
#include "tst_qtappdialogs.moc"
