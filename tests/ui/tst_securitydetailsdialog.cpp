/*
 * Checks that the security details dialog opens with keyboard focus on Close, whatever the trust
 * state. Each data row builds one set of details, and for both Space and Escape a new dialog is
 * shown, the key is sent to the focused widget, and the dialog must hide with a rejected result.
 */
#include "ui/securitydetailsdialog.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

QPushButton* closeButton(const SecurityDetailsDialog& dialog)
{
    const auto* box = dialog.findChild<QDialogButtonBox*>();
    // Yields null when the dialog has no button box, so the QVERIFY below fails cleanly instead of
    // crashing.
    return box ? box->button(QDialogButtonBox::Close) : nullptr;
}

} // namespace

class SecurityDetailsDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void keyboardStartsOnClose_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("verified");
        QTest::newRow("trusted, not verified") << true << false;
        QTest::newRow("trusted, verified") << true << true;
        QTest::newRow("no key yet") << false << false;
    }

    // A key press right after the dialog opens must never forget or re-mark a
    // trusted identity: the keyboard starts on Close, and Space or Escape
    // close without a choice.
    void keyboardStartsOnClose()
    {
        QFETCH(bool, trusted);
        QFETCH(bool, verified);
        SecurityDetailsDialog::Details details;
        details.peer = QStringLiteral("Tilda");
        // The session counts as secure only in the trusted rows, so the untrusted row covers a
        // peer that has no key yet.
        details.secure = trusted;
        details.protocol = QStringLiteral("OCENC2");
        details.trusted = trusted;
        details.verified = verified;
        // Without trust there is no peer fingerprint to show.
        details.peerFingerprint = trusted ? QStringLiteral("AB12") : QString();
        details.localFingerprint = QStringLiteral("CD34");

        for (const int key : {int(Qt::Key_Space), int(Qt::Key_Escape)}) {
            // A new dialog is built for each key because the previous one has already closed.
            SecurityDetailsDialog dialog(details);
            dialog.show();
            // Focus is checked only after the window is active, so the focus widget is the one the
            // user would really have.
            QVERIFY(QTest::qWaitForWindowActive(&dialog));
            QPushButton* close = closeButton(dialog);
            QVERIFY(close);
            QCOMPARE(dialog.focusWidget(), close);
            QTest::keyClick(dialog.focusWidget(), Qt::Key(key));
            QTRY_VERIFY(!dialog.isVisible());
            // A rejected result shows that neither key picked a trust choice.
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
        }
    }
};

QTEST_MAIN(SecurityDetailsDialogTest)
#include "tst_securitydetailsdialog.moc"
