#include "crypto/encryptionmanager.h"
#include "oscar/oscarclient.h"
#include "support/appgraphfixture.h"
#include "support/testenvironment.h"
#include "ui/buddylistwindow.h"
#include "ui/infopage.h"
#include "ui/mainwindow.h"
#include "ui/settingspage.h"

#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

// Buddy list, presence, figures and buddy management through the whole program.
class PresenceRoutingTest : public QObject
{
    Q_OBJECT

private:
    static const inline QString Bob = QStringLiteral("bobtest");

    static QString infoValue(AppGraphFixture& app, const char* name)
    {
        auto* label = app.graph->mainWindow->infoPage->findChild<QLabel*>(QLatin1String(name));
        return label ? label->text() : QStringLiteral("<missing>");
    }

    static const BuddyListWindow::Buddy* pageBuddy(AppGraphFixture& app, const QString& screenName)
    {
        static BuddyListWindow::Buddy found;
        for (const BuddyListWindow::Buddy& buddy : app.graph->mainWindow->buddyListPage->buddies()) {
            if (buddy.screenName.compare(screenName, Qt::CaseInsensitive) == 0) {
                found = buddy;
                return &found;
            }
        }
        return nullptr;
    }

    static const FakeFeedbagItem* serverItem(AppGraphFixture& app, const QString& name, quint16 type)
    {
        const FakeOscarAccount* account = app.server.account(app.screenName);
        for (const FakeFeedbagItem& item : account->feedbag)
            if (item.type == type && FakeOscarServer::normalize(item.name) == FakeOscarServer::normalize(name))
                return &item;
        return nullptr;
    }

    // Signs Alice in with Bob on her list and waits for the sign-on burst to end.
    static bool signInWithBob(AppGraphFixture& app)
    {
        app.start();
        if (!app.signIn())
            return false;
        app.graph->oscarClient->addBuddy(Bob, QStringLiteral("Buddies"));
        return QTest::qWaitFor([&] { return !app.state.presenceBurst && serverItem(app, Bob, 0); },
                               AppGraphFixture::TimeoutMs);
    }

private slots:
    void init() { QSettings().clear(); }

    void firstReportsAreSilentAndLaterChangesNotify()
    {
        AppGraphFixture app;
        QVERIFY(signInWithBob(app));
        QCOMPARE(app.state.buddyTotal, 1);
        QCOMPARE(infoValue(app, "buddiesValue"), QStringLiteral("1"));
        QCOMPARE(app.sounds->playedNames(), QStringList{QStringLiteral("aim_dooropen.wav")}); // signed on
        app.sounds->clear();
        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        QTRY_VERIFY(!app.graph->mainWindow->isActiveWindow());

        AppGraphFixture::Peer* bob = app.signOnPeer(Bob);
        QVERIFY(bob);
        QTRY_COMPARE_WITH_TIMEOUT(app.state.onlineCount, 1, AppGraphFixture::TimeoutMs);
        QCOMPARE(infoValue(app, "onlineBuddiesValue"), QStringLiteral("1"));
        QVERIFY(pageBuddy(app, Bob) && pageBuddy(app, Bob)->online);
        QCOMPARE(app.notifier->notifications.size(), 1);
        QCOMPARE(app.notifier->notifications.first().body, QStringLiteral("bobtest signed on"));
        QCOMPARE(app.sounds->playedNames(), QStringList{QStringLiteral("aim_dooropen.wav")});

        bob->client->disconnectFromOscar();
        QTRY_COMPARE_WITH_TIMEOUT(app.state.onlineCount, 0, AppGraphFixture::TimeoutMs);
        QCOMPARE(app.notifier->notifications.size(), 2);
        QCOMPARE(app.notifier->notifications.last().body, QStringLiteral("bobtest signed off"));
        QCOMPARE(app.sounds->playedNames().last(), QStringLiteral("aim_doorslam.wav"));
        app.sounds->clear();

        // Bob comes back while Alice is away; her next sign-on reports him in
        // the burst, which stays quiet.
        emit app.graph->mainWindow->settingsPage->logoutRequested();
        QVERIFY(app.signOnPeer(Bob));
        QVERIFY(app.signIn());
        QTRY_COMPARE_WITH_TIMEOUT(app.state.onlineCount, 1, AppGraphFixture::TimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!app.state.presenceBurst, AppGraphFixture::TimeoutMs);
        QCOMPARE(app.notifier->notifications.size(), 2);
        QCOMPARE(infoValue(app, "onlineBuddiesValue"), QStringLiteral("1"));
        // Only the sign-on sound: Bob's report in the burst plays nothing.
        QCOMPARE(app.sounds->playedNames(), QStringList{QStringLiteral("aim_dooropen.wav")});
    }

    void presenceNotificationsFollowPreferenceAndFocus_data()
    {
        QTest::addColumn<bool>("preference");
        QTest::addColumn<bool>("windowActive");
        QTest::addColumn<bool>("notified");
        QTest::newRow("on, window elsewhere") << true << false << true;
        QTest::newRow("off") << false << false << false;
        QTest::newRow("on, window active") << true << true << false;
    }

    void presenceNotificationsFollowPreferenceAndFocus()
    {
        QFETCH(bool, preference);
        QFETCH(bool, windowActive);
        QFETCH(bool, notified);
        QSettings().setValue(QStringLiteral("notifications/presence"), preference);
        AppGraphFixture app;
        QVERIFY(signInWithBob(app));
        QWidget elsewhere;
        if (windowActive) {
            app.graph->mainWindow->activateWindow();
            QTRY_VERIFY(app.graph->mainWindow->isActiveWindow());
        } else {
            elsewhere.show();
            elsewhere.activateWindow();
            QTRY_VERIFY(!app.graph->mainWindow->isActiveWindow());
        }
        QVERIFY(app.signOnPeer(Bob));
        QTRY_COMPARE_WITH_TIMEOUT(app.state.onlineCount, 1, AppGraphFixture::TimeoutMs);
        QCOMPARE(app.notifier->notifications.size(), notified ? 1 : 0);
    }

    void buddyManagementReachesServerAndPageFollows()
    {
        AppGraphFixture app;
        QVERIFY(signInWithBob(app));
        BuddyListWindow* page = app.graph->mainWindow->buddyListPage;
        ScriptedDialogs* dialogs = app.dialogs;
        const QString carol = QStringLiteral("carol");

        dialogs->answerText(QStringLiteral("  carol "));
        emit page->addBuddyRequested();
        QTRY_VERIFY_WITH_TIMEOUT(serverItem(app, carol, 0), AppGraphFixture::TimeoutMs);
        QVERIFY(pageBuddy(app, carol));
        QCOMPARE(app.state.buddyTotal, 2);
        QCOMPARE(infoValue(app, "buddiesValue"), QStringLiteral("2"));

        dialogs->answerText(QStringLiteral("Caz"));
        emit page->aliasRequested(carol);
        QCOMPARE(pageBuddy(app, carol)->alias, QStringLiteral("Caz"));
        QTRY_COMPARE_WITH_TIMEOUT(serverItem(app, carol, 0)->tlvs.contains("Caz"), true, AppGraphFixture::TimeoutMs);

        dialogs->answerConfirm(false);
        emit page->blockRequested(carol, true);
        QVERIFY(app.graph->oscarClient->blockedScreenNames().isEmpty());
        dialogs->answerConfirm(true);
        emit page->blockRequested(carol, true);
        QCOMPARE(app.graph->oscarClient->blockedScreenNames(), QStringList{carol});
        QTRY_VERIFY_WITH_TIMEOUT(serverItem(app, carol, 3), AppGraphFixture::TimeoutMs);
        emit page->blockRequested(carol, false); // unblocking asks nothing
        QVERIFY(app.graph->oscarClient->blockedScreenNames().isEmpty());

        app.graph->oscarClient->createBuddyGroup(QStringLiteral("Work"));
        const quint16 workId = app.graph->oscarClient->buddyGroups().last().groupId;
        emit page->moveRequested(carol, QStringLiteral("Work"));
        QCOMPARE(pageBuddy(app, carol)->group, QStringLiteral("Work"));
        // The item is briefly absent while the server moves it: wait for it, then for its group.
        QTRY_VERIFY_WITH_TIMEOUT(serverItem(app, carol, 0) && serverItem(app, carol, 0)->groupId == workId,
                                 AppGraphFixture::TimeoutMs);

        dialogs->answerText(QStringLiteral("Office"));
        emit page->renameGroupRequested(QStringLiteral("Work"));
        QCOMPARE(pageBuddy(app, carol)->group, QStringLiteral("Office"));
        QTRY_VERIFY_WITH_TIMEOUT(serverItem(app, QStringLiteral("Office"), 1), AppGraphFixture::TimeoutMs);

        dialogs->answerConfirm(false);
        emit page->removeBuddyRequested(carol);
        QVERIFY(pageBuddy(app, carol));
        dialogs->answerConfirm(true);
        emit page->removeBuddyRequested(carol);
        QVERIFY(!pageBuddy(app, carol));
        QCOMPARE(app.state.buddyTotal, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!serverItem(app, carol, 0), AppGraphFixture::TimeoutMs);

        QCOMPARE(dialogs->titles(), QStringList({"Add buddy", "Alias", "Block", "Block", "Rename group",
                                                 "Remove buddy", "Remove buddy"}));
        QCOMPARE(dialogs->questions.first().text, QStringLiteral("Screen name:"));
    }

    void reconnectedListKeepsPresenceOfEarlyReports()
    {
        AppGraphFixture app;
        QVERIFY(signInWithBob(app));
        QVERIFY(app.signOnPeer(Bob));
        QTRY_COMPARE_WITH_TIMEOUT(app.state.onlineCount, 1, AppGraphFixture::TimeoutMs);
        // A hard refresh brings the list again after the presence reports;
        // Bob stays online on the page.
        QSignalSpy loaded(app.graph->oscarClient.get(), &OscarClient::buddyListLoaded);
        emit app.graph->mainWindow->buddyListPage->hardRefreshRequested();
        QVERIFY(loaded.wait(AppGraphFixture::TimeoutMs));
        QVERIFY(pageBuddy(app, Bob) && pageBuddy(app, Bob)->online);
        QCOMPARE(app.state.onlineCount, 1);
    }
};

ORVEL_TEST_MAIN(PresenceRoutingTest)
#include "tst_presencerouting.moc"
