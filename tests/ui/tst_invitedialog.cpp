// Whom to invite to a room: the buddy list with online buddies first, or a
// screen name typed in.
#include "ui/invitedialog.h"

#include "support/testenvironment.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

class TestInviteDialog : public QObject
{
    Q_OBJECT

    static QStringList rows(const InviteDialog& dialog)
    {
        QStringList texts;
        for (int row = 0; row < dialog.buddyList()->count(); ++row)
            texts << dialog.buddyList()->item(row)->text();
        return texts;
    }

private slots:
    void onlineBuddiesComeFirst()
    {
        // Two pairs differ only by case or a trailing space: "amy" and "Amy ", and "zed" and
        // "ZED". The rows keep one entry of each, the online one. "CARL" restates "carl" apart
        // from case, so it is shown alone. Online rows sort Amy, Bob, zed, ignoring case, and the
        // offline CARL comes after them.
        const InviteDialog dialog(QStringLiteral("Study Group"),
                                  {{QStringLiteral("zed"), QString(), true},
                                   {QStringLiteral("amy"), QString(), false},
                                   {QStringLiteral("bob1"), QStringLiteral("Bob"), true},
                                   {QStringLiteral("Amy "), QString(), true},
                                   {QStringLiteral("carl"), QStringLiteral("CARL"), false},
                                   {QStringLiteral("ZED"), QString(), false}});
        // Online by name (alias first), then offline; a name listed twice once;
        // an alias that only restates the screen name adds nothing.
        QCOMPARE(rows(dialog), (QStringList{QStringLiteral("●  Amy "), QStringLiteral("●  Bob (bob1)"),
                                            QStringLiteral("●  zed"), QStringLiteral("●  CARL")}));
        // Row 0 is online and row 3 is the only offline row, so the tooltip follows each row's
        // state.
        QCOMPARE(dialog.buddyList()->item(0)->toolTip(), QStringLiteral("Online"));
        QCOMPARE(dialog.buddyList()->item(3)->toolTip(), QStringLiteral("Offline"));
    }

    void choosingOrTypingNamesTheInvitee()
    {
        InviteDialog dialog(QStringLiteral("Study Group"), {{QStringLiteral("bob1"), QStringLiteral("Bob"), true}});
        // Nothing is picked yet, so the OK button is disabled and the name is empty.
        QVERIFY(!dialog.okButton()->isEnabled());
        QVERIFY(dialog.screenName().isEmpty());

        dialog.buddyList()->setCurrentRow(0);
        QCOMPARE(dialog.screenName(), QStringLiteral("bob1"));
        QVERIFY(dialog.okButton()->isEnabled());

        // Typed text takes over from the list pick and is trimmed.
        dialog.nameField()->setText(QStringLiteral("  someone else "));
        QCOMPARE(dialog.screenName(), QStringLiteral("someone else"));
        dialog.nameField()->setText(QStringLiteral("   "));
        QVERIFY(!dialog.okButton()->isEnabled());
        // Clicking a disabled button does nothing, so the result keeps QDialog's initial Rejected.
        dialog.okButton()->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));

        // A double click picks and invites at once.
        emit dialog.buddyList()->itemDoubleClicked(dialog.buddyList()->item(0));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The field holds only spaces, so the name falls back to the selected row.
        QCOMPARE(dialog.screenName(), QStringLiteral("bob1"));
    }

    void withoutBuddiesOnlyTheFieldShows()
    {
        InviteDialog dialog(QStringLiteral("Study Group"), {});
        // An empty buddy list hides the list even before the dialog is shown. Focus reaches the
        // name field only after activation, hence the QTRY wait.
        QVERIFY(dialog.buddyList()->isHidden());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTRY_VERIFY(dialog.nameField()->hasFocus());
        // Escape closes it, as every dialog.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
};

ORVEL_TEST_MAIN(TestInviteDialog)
#include "tst_invitedialog.moc"
