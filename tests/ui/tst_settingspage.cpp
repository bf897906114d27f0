/*
 * Covers the settings page: checkbox persistence through QSettings, migration of an old reconnect
 * key, buttons that emit request signals, the idle-minutes prompt, and the informational labels.
 * The store is cleared before each test function, so every page starts from its built-in defaults,
 * and a test can check that nothing is written until a box is toggled. Widgets are located by
 * their visible text, so renaming a caption breaks the matching data row. One test grabs the
 * page's pixels to check that an unchecked box stands out against the background.
 */
#include "app/appidentity.h"
#include "support/testenvironment.h"
#include "ui/settingspage.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QStyle>
#include <QStyleOptionButton>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>

namespace {

// Returns the first checkbox with exactly this caption, or null; the no-lock-screen test depends
// on that null.
QCheckBox* checkBox(SettingsPage& page, const QString& text)
{
    for (QCheckBox* box : page.findChildren<QCheckBox*>())
        if (box->text() == text)
            return box;
    return nullptr;
}

QPushButton* button(SettingsPage& page, const QString& text)
{
    for (QPushButton* b : page.findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// True only for an exact match of the whole label text, so multi-line labels must be given in
// full.
bool hasLabel(SettingsPage& page, const QString& text)
{
    for (QLabel* label : page.findChildren<QLabel*>())
        if (label->text() == text)
            return true;
    return false;
}

} // namespace

class TestSettingsPage : public QObject
{
    Q_OBJECT
private slots:

    void init()
    {
        // Runs before every test function, so values written by one test never set the defaults
        // seen by the next.
        QSettings().clear();
    }

    void bindsCheckBoxesToTheirKeys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("defaultValue");
        // Each row gives a caption, the settings key it writes, and the state shown when the key
        // is absent.
        QTest::newRow("auto reconnect") << "Auto reconnect" << "preferences/autoReconnect" << true;
        QTest::newRow("auto away") << "Auto away" << "presence/autoAway" << false;
        QTest::newRow("message notifications") << "Message notifications" << "notifications/messages" << true;
        QTest::newRow("previews") << "Notification previews" << "notifications/previews" << true;
        QTest::newRow("presence notifications") << "Presence notifications" << "notifications/presence" << true;
        QTest::newRow("update checks") << "Automatic update checks" << "updates/automatic" << true;
        QTest::newRow("message sounds") << "Message sounds" << "sounds/messages" << true;
        QTest::newRow("presence sounds") << "Presence sounds" << "sounds/presence" << true;
        QTest::newRow("tray") << "Minimize to system tray" << "window/minimizeToTray" << false;
        QTest::newRow("compact") << "Compact buddy list" << "appearance/compactBuddyList" << false;
        QTest::newRow("classic") << "Classic AIM mode" << "appearance/classicAim" << false;
        QTest::newRow("alias") << "Show screen name with alias" << "appearance/showScreenNameWithAlias" << true;
        QTest::newRow("dashboard") << "Dashboard / Home tab" << "appearance/dashboard" << true;
        QTest::newRow("receipts") << "Read receipts" << "privacy/readReceipts" << true;
        QTest::newRow("typing") << "Typing in secure chats" << "privacy/typingSecure" << true;
        QTest::newRow("backups") << "Automatic backups" << "backup/automatic" << true;
    }
    void bindsCheckBoxesToTheirKeys()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(bool, defaultValue);
        {
            // The scope ends this page before the second one is built, so the second page can only
            // learn the value from the store.
            SettingsPage page;
            QSignalSpy changed(&page, &SettingsPage::preferenceChanged);
            QCheckBox* box = checkBox(page, text);
            QVERIFY(box);
            QCOMPARE(box->isChecked(), defaultValue);
            QVERIFY(!QSettings().contains(key)); // nothing written until toggled
            // A toggle writes the inverse of the default and announces it once with the key and
            // the new value.
            box->toggle();
            QCOMPARE(QSettings().value(key).toBool(), !defaultValue);
            // Announced, so what the switch governs follows at once.
            QCOMPARE(changed.size(), 1);
            QCOMPARE(changed.first().at(0).toString(), key);
            QCOMPARE(changed.first().at(1).toBool(), !defaultValue);
        }
        SettingsPage next;
        // A new page reads back the stored value instead of the default.
        QCOMPARE(checkBox(next, text)->isChecked(), !defaultValue);
    }

    void storesNothingUnderTheUnusedReconnectKey()
    {
        SettingsPage page;
        // Toggling reconnect writes only the preferences key, never the old connection key.
        checkBox(page, QStringLiteral("Auto reconnect"))->toggle();
        QVERIFY(!QSettings().contains(QStringLiteral("connection/autoReconnect")));
    }

    void movesTheOldReconnectValueToTheSessionsKey_data()
    {
        QTest::addColumn<QVariant>("old");
        QTest::addColumn<QVariant>("current");
        QTest::addColumn<bool>("expected");
        // An invalid QVariant means that row leaves the preferences key unset.
        QTest::newRow("only the old key") << QVariant(false) << QVariant() << false;
        QTest::newRow("both: the session's key wins") << QVariant(false) << QVariant(true) << true;
    }
    void movesTheOldReconnectValueToTheSessionsKey()
    {
        QFETCH(QVariant, old);
        QFETCH(QVariant, current);
        QFETCH(bool, expected);
        QSettings().setValue(QStringLiteral("connection/autoReconnect"), old);
        if (current.isValid())
            QSettings().setValue(QStringLiteral("preferences/autoReconnect"), current);
        // Building the page performs the move: the old value is copied into the preferences key
        // only when that key is absent, and the old key is always removed.
        SettingsPage page;
        QCOMPARE(checkBox(page, QStringLiteral("Auto reconnect"))->isChecked(), expected);
        QCOMPARE(QSettings().value(QStringLiteral("preferences/autoReconnect")).toBool(), expected);
        QVERIFY(!QSettings().contains(QStringLiteral("connection/autoReconnect")));
    }

    void offersNoLockScreenSwitch()
    {
        // What a locked screen shows is the desktop's decision, not the program's.
        SettingsPage page;
        QVERIFY(!checkBox(page, QStringLiteral("Lock screen notifications")));
        // Boxes without a settingsKey property give an empty string and pass this check.
        for (QCheckBox* box : page.findChildren<QCheckBox*>())
            QVERIFY(!box->property("settingsKey").toString().contains(QLatin1String("lockscreen")));
    }

    void uncheckedBoxIsVisibleAgainstThePage()
    {
        SettingsPage page;
        page.resize(430, 650);
        page.show();
        QCheckBox* box = checkBox(page, QStringLiteral("Auto away"));
        QVERIFY(!box->isChecked());
        // Events are processed so the box has been laid out and styled before it is grabbed.
        QApplication::processEvents();
        // Grabbed through the page, so what shows through the box is painted too.
        const QImage image = page.grab(QRect(box->mapTo(&page, QPoint(0, 0)), box->size())).toImage();
        // The indicator's frame must stand out from the page's #F2F2F2.
        QStyleOptionButton option;
        option.initFrom(box);
        // The indicator rectangle is in the box's own coordinates, which match the grabbed image
        // because the grab starts at the box's top-left corner.
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        QVERIFY(!indicator.isEmpty());
        const QColor background(0xF2, 0xF2, 0xF2);
        int distinct = 0;
        for (int x = indicator.left(); x <= indicator.right(); ++x)
            for (int y = indicator.top(); y <= indicator.bottom(); ++y) {
                const QColor c = image.pixelColor(x, y);
                // A pixel counts as distinct when its channel differences add up to more than 60.
                // Pure #F2F2F2 adds up to 0, while a grey of #D0D0D0 gives 3 × 34 = 102.
                if (qAbs(c.red() - background.red()) + qAbs(c.green() - background.green())
                        + qAbs(c.blue() - background.blue())
                    > 60)
                    ++distinct;
            }
        // At least 12 distinct pixels are needed, so the indicator frame must be actually drawn,
        // not just a stray dot.
        QVERIFY2(distinct >= 12, qPrintable(QStringLiteral("only %1 distinct pixels").arg(distinct)));
    }

    void forwardsTheTraySwitch()
    {
        SettingsPage page;
        QSignalSpy tray(&page, &SettingsPage::minimizeToTrayChanged);
        // The tray default is off, so checking the box is a real change; it emits the new value
        // and stores it.
        checkBox(page, QStringLiteral("Minimize to system tray"))->setChecked(true);
        QCOMPARE(tray.takeFirst().at(0).toBool(), true);
        QCOMPARE(QSettings().value(QStringLiteral("window/minimizeToTray")).toBool(), true);
    }

    void buttonsEmitTheirRequests_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("signal");
        // SIGNAL gives the string signature that QSignalSpy's const char* constructor needs, so
        // the signals can be listed in a data table.
        QTest::newRow("reconnect") << "Reconnect Now" << QByteArray(SIGNAL(reconnectRequested()));
        QTest::newRow("refresh") << "Hard Refresh Buddy List" << QByteArray(SIGNAL(hardRefreshRequested()));
        QTest::newRow("profile") << "Edit profile / view my profile" << QByteArray(SIGNAL(profileRequested()));
        QTest::newRow("away") << "Set Away / Status" << QByteArray(SIGNAL(awayRequested()));
        QTest::newRow("update") << "Check for Updates" << QByteArray(SIGNAL(updateCheckRequested()));
        QTest::newRow("export history") << "Export History" << QByteArray(SIGNAL(exportHistoryRequested()));
        QTest::newRow("import history") << "Import History" << QByteArray(SIGNAL(importHistoryRequested()));
        QTest::newRow("clear history") << "Clear Conversation History" << QByteArray(SIGNAL(clearConversationHistoryRequested()));
        QTest::newRow("export backup") << "Export Encrypted Backup" << QByteArray(SIGNAL(exportBackupRequested()));
        QTest::newRow("import backup") << "Import Encrypted Backup" << QByteArray(SIGNAL(importBackupRequested()));
        QTest::newRow("diagnostics") << "Export Diagnostics Bundle" << QByteArray(SIGNAL(exportDiagnosticsRequested()));
        QTest::newRow("sign out") << "Sign Out" << QByteArray(SIGNAL(logoutRequested()));
    }
    void buttonsEmitTheirRequests()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, signal);
        SettingsPage page;
        QSignalSpy spy(&page, signal.constData());
        QPushButton* b = button(page, text);
        QVERIFY(b);
        b->click();
        QCOMPARE(spy.size(), 1);
    }

    void asksForIdleMinutes_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<int>("emitted");
        QTest::newRow("accepted with 0") << true << 1;
        QTest::newRow("cancelled") << false << 0;
    }
    void asksForIdleMinutes()
    {
        QFETCH(bool, accept);
        QFETCH(int, emitted);
        SettingsPage page;
        QSignalSpy idle(&page, &SettingsPage::setAwayMinutesRequested);
        // The click opens a modal input dialog that runs its own event loop, so this zero-delay
        // timer fires inside that loop and closes the dialog from there.
        QTimer::singleShot(0, this, [accept] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Idle"));
            QCOMPARE(dialog->labelText(), QStringLiteral("Idle minutes"));
            // The prompt caps the value at 1440.
            QCOMPARE(dialog->intMaximum(), 1440);
            // Accepting without editing returns the dialog's starting value, which must be 0 for
            // the emitted check below.
            accept ? dialog->accept() : dialog->reject();
        });
        button(page, QStringLiteral("Set idle minutes"))->click();
        // A cancelled prompt emits nothing, and an accepted one emits exactly once.
        QCOMPARE(idle.size(), emitted);
        if (emitted)
            QCOMPARE(idle.first().at(0).toInt(), 0);
    }

    void showsAccountServerAndFixedTexts()
    {
        SettingsPage page;
        QVERIFY(hasLabel(page, QStringLiteral("Not signed in")));
        QVERIFY(hasLabel(page, QStringLiteral("Not checked")));
        page.setAccount(QStringLiteral("Ann"));
        QVERIFY(hasLabel(page, QStringLiteral("Screen Name • Ann")));
        page.setAccount(QString());
        QVERIFY(hasLabel(page, QStringLiteral("Not signed in")));
        page.setServer(QStringLiteral("oscar.test:5190"));
        // Setting the server also shows a fixed keep-alive line under the address.
        QVERIFY(hasLabel(page, QStringLiteral("Server • oscar.test:5190\nKeep Alive • 30 seconds")));
        page.setUpdateStatus(QStringLiteral("Up to date"));
        QVERIFY(hasLabel(page, QStringLiteral("Up to date")));
        QVERIFY(hasLabel(page, QStringLiteral("Storage • local app archive (not encrypted)")));
        const QString about = page.findChild<QLabel*>(QStringLiteral("about"))->text();
        // The four fixed lines after the version each end in a newline, so a count of exactly four
        // means one final line follows with no further breaks.
        QVERIFY(about.startsWith(QStringLiteral("Orvel Dora %1\nOpen-OSCAR / Native OSCAR\nOCENC2 forward-secret IM\n"
                                                "Native AIM rooms + optional Secure Room mode\n")
                                     .arg(AppIdentity::applicationVersion())));
        QCOMPARE(about.count(QLatin1Char('\n')), 4);
    }

    // File paths and texts from the network are shown as written, never as markup.
    void statusLinesShowPlainTextAndHideWhenEmpty()
    {
        SettingsPage page;
        // The page is shown so that isVisible reflects whether the status label is hidden, not
        // just that its window is closed.
        page.show();
        auto* action = page.findChild<QLabel*>(QStringLiteral("actionStatus"));
        auto* update = page.findChild<QLabel*>(QStringLiteral("updateStatus"));
        QVERIFY(action && update);
        QVERIFY(!action->isVisible());
        // The path holds tags, so rich-text display would render them as bold instead of showing
        // them as written.
        const QString path = QStringLiteral("Backup exported to /tmp/<b>odd</b>.ocb");
        page.setActionStatus(path);
        QVERIFY(action->isVisible());
        QCOMPARE(page.actionStatus(), path);
        QCOMPARE(action->textFormat(), Qt::PlainText);
        QCOMPARE(update->textFormat(), Qt::PlainText);
        // An empty status hides the line again instead of leaving a blank row.
        page.setActionStatus(QString());
        QVERIFY(!action->isVisible());
    }
};

ORVEL_TEST_MAIN(TestSettingsPage)
#include "tst_settingspage.moc"
