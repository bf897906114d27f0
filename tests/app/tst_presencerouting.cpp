/*
 * Drives the whole program through AppGraphFixture, which signs Alice in against a fake OSCAR
 * server and signs peers on as separate clients, and checks the buddy list and presence end to
 * end. Tests act as a user would: they emit the buddy list page's request signals, trigger
 * context-menu actions and answer scripted dialogs in advance. They then poll both the page and
 * the fake server's stored list, since every change crosses the network asynchronously. Each test
 * builds its own fixture on the stack; init only clears QSettings.
 */
#include "app/presencerouter.h"
#include "app/routing.h"
#include "crypto/encryptionmanager.h"
#include "oscar/oscarclient.h"
#include "support/appgraphfixture.h"
#include "support/readthrough.h"
#include "support/testenvironment.h"
#include "ui/addbuddydialog.h"
#include "ui/buddylistwindow.h"
#include "ui/chatwindow.h"
#include "ui/infopage.h"
#include "ui/mainwindow.h"
#include "ui/settingspage.h"

#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

// Buddy list, presence, figures and buddy management through the whole program.
class PresenceRoutingTest : public QObject
{
    Q_OBJECT

private:
    // The peer account. pageBuddy compares names case-insensitively and serverItem normalizes
    // them, so lookups of this name do not depend on letter case.
    static const inline QString Bob = QStringLiteral("bobtest");

    static QString infoValue(AppGraphFixture& app, const char* name)
    {
        // Returns "<missing>" instead of empty text when no label has that object name, so a
        // renamed label fails the comparison visibly.
        auto* label = app.graph->mainWindow->infoPage->findChild<QLabel*>(QLatin1String(name));
        return label ? label->text() : QStringLiteral("<missing>");
    }

    static std::optional<BuddyListWindow::Buddy> pageBuddy(AppGraphFixture& app, const QString& screenName)
    {
        // Searches the page's own buddy list rather than the roster, so tests see what the page
        // shows; the result is nullopt when the name is not listed.
        for (const BuddyListWindow::Buddy& buddy : app.graph->mainWindow->buddyListPage->buddies())
            if (buddy.screenName.compare(screenName, Qt::CaseInsensitive) == 0)
                return buddy;
        return std::nullopt;
    }

    // A copy: the server deletes an item and adds it again when it moves, so
    // between two looks of a wait it may be gone for a while.
    static std::optional<FakeFeedbagItem> serverItem(AppGraphFixture& app, const QString& name, quint16 type)
    {
        // Null when the fake server has no account for Alice. Otherwise the first item matching
        // both the type and the normalized name is returned.
        const FakeOscarAccount* account = app.server.account(app.screenName);
        if (!account)
            return std::nullopt;
        for (const FakeFeedbagItem& item : account->feedbag)
            if (item.type == type && FakeOscarServer::normalize(item.name) == FakeOscarServer::normalize(name))
                return item;
        return std::nullopt;
    }

    static bool inBurst(AppGraphFixture& app)
    {
        // Asks the presence router found among the main window's children whether the sign-on
        // burst is still running.
        return app.graph->mainWindow->findChild<PresenceRouter*>()->inBurst();
    }

    // Signs Alice in with Bob on her list and waits for the sign-on burst to end.
    static bool signInWithBob(AppGraphFixture& app)
    {
        app.start();
        if (!app.signIn())
            return false;
        // Bob is added after sign-in. The wait needs both the burst to be over and Bob's item to
        // be stored, so later reports about him count as changes.
        app.graph->oscarClient->addBuddy(Bob, QStringLiteral("Buddies"));
        return QTest::qWaitFor([&] { return !inBurst(app) && serverItem(app, Bob, 0).has_value(); },
                               AppGraphFixture::TimeoutMs);
    }

    // Runs the action of a buddy row's context menu, as a click on it would.
    static bool triggerRowAction(AppGraphFixture& app, const QString& screenName, const QString& text)
    {
        BuddyListWindow* page = app.graph->mainWindow->buddyListPage;
        // A pending refresh is waited out first, so the rows searched below reflect the latest
        // list.
        if (!QTest::qWaitFor([page] { return !page->isRefreshPending(); }, AppGraphFixture::TimeoutMs))
            return false;
        auto* tree = page->findChild<QTreeWidget*>();
        if (!tree)
            return false;
        // Only the first row with a matching name is tried: if its menu lacks the action, the
        // helper returns false without looking at later rows.
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            const QString name = (*it)->data(0, BuddyListWindow::ScreenNameRole).toString();
            if (name.compare(screenName, Qt::CaseInsensitive) != 0)
                continue;
            // Wrapping the menu in unique_ptr deletes it on every return path.
            std::unique_ptr<QMenu> menu(page->contextMenuFor(*it));
            for (QAction* action : menu ? menu->actions() : QList<QAction*>()) {
                if (action->text() == text) {
                    // trigger() runs the action as a click would, including any confirmation it
                    // asks, which the test must have queued beforehand.
                    action->trigger();
                    return true;
                }
            }
            return false;
        }
        return false;
    }

    // Answers the next add-buddy dialog with a screen name and a group typed in.
    static void answerAddBuddy(AppGraphFixture& app, const QString& screenName, const QString& group)
    {
        // The callback receives each dialog passed to exec and rejects anything that is not an
        // AddBuddyDialog. An empty group leaves the group field as the dialog filled it.
        app.dialogs->answerExec([screenName, group](QDialog* dialog) {
            auto* add = qobject_cast<AddBuddyDialog*>(dialog);
            if (!add)
                return int(QDialog::Rejected);
            add->nameField()->setText(screenName);
            if (!group.isEmpty())
                add->groupField()->setEditText(group);
            return int(QDialog::Accepted);
        });
    }

    static void triggerAction(QMenu* menu, const QString& text)
    {
        // Triggers every action with that text and does nothing on a null menu.
        for (QAction* action : menu ? menu->actions() : QList<QAction*>())
            if (action->text() == text)
                action->trigger();
    }

    // What the last presence report about `screenName` said, if any came.
    static std::optional<bool> lastPresence(const QSignalSpy& spy, const QString& screenName)
    {
        // Walks the spy backwards so the newest report wins. With reports (alice, true) then
        // (alice, false) it gives false; with none about that name, nullopt.
        for (qsizetype i = spy.size() - 1; i >= 0; --i)
            if (FakeOscarServer::normalize(spy.at(i).at(0).toString()) == FakeOscarServer::normalize(screenName))
                return spy.at(i).at(1).toBool();
        return std::nullopt;
    }

    // Sends a message from the peer to Alice; true when the server refused it.
    static bool refusedFromPeer(AppGraphFixture& app, OscarClient& peer)
    {
        // The spy is made before sending, so the error cannot be missed. The result is true only
        // when an error arrives in time with exactly that text.
        QSignalSpy errors(&peer, &OscarClient::errorOccurred);
        peer.sendMessage(app.screenName, QStringLiteral("are you there?"));
        return errors.wait(AppGraphFixture::TimeoutMs)
            && errors.first().at(0).toString() == QLatin1String("ICBM server error 0x0004");
    }

private slots:
    // Only settings are cleared here; each test's stack fixture is torn down when the test
    // returns.
    void init() { QSettings().clear(); }

    // A block from the buddy list's menu is one the server enforces: the
    // blocked person sees the user go offline and cannot reach them, also
    // after both sign on again; unblocking undoes all of it.
    void blockFromBuddyListMenuHoldsAcrossSignOns()
    {
        AppGraphFixture app;
        QVERIFY(signInWithBob(app));
        AppGraphFixture::Peer* bob = app.signOnPeer(Bob);
        QVERIFY(bob);
        QSignalSpy bobSees(bob->client.get(), &OscarClient::presenceChanged);
        // Bob adds Alice so that his client receives her presence; both sides are checked online
        // before the block.
        bob->client->addBuddy(app.screenName, QStringLiteral("Buddies"));
        QTRY_COMPARE_WITH_TIMEOUT(lastPresence(bobSees, app.screenName), std::optional(true), AppGraphFixture::TimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(app.state.roster.onlineCount(), 1, AppGraphFixture::TimeoutMs);

        // The confirmation is answered before the menu action asks for it.
        app.dialogs->answerConfirm(true);
        QVERIFY(triggerRowAction(app, Bob, QStringLiteral("Block")));
        QCOMPARE(app.dialogs->titles(), QStringList{QStringLiteral("Block")});
        QTRY_COMPARE_WITH_TIMEOUT(lastPresence(bobSees, app.screenName), std::optional(false), AppGraphFixture::TimeoutMs);
        // Hidden both ways.
        QTRY_COMPARE_WITH_TIMEOUT(app.state.roster.onlineCount(), 0, AppGraphFixture::TimeoutMs);
        // Made before any of Bob's attempts, so a message that got through would be recorded; it
        // must stay empty until the unblock.
        QSignalSpy aliceReceived(app.graph->oscarClient.get(), &OscarClient::messageReceived);
        QVERIFY(refusedFromPeer(app, *bob->client));

        // Both sign out and in again: the stored list keeps the block.
        bob->client->disconnectFromOscar();
        emit app.graph->mainWindow->settingsPage->logoutRequested();
        // Logging out through the settings page, then signing in, reloads the block from the
        // server's stored list instead of keeping it in memory.
        QTRY_VERIFY_WITH_TIMEOUT(!app.graph->oscarClient->isOnline(), AppGraphFixture::TimeoutMs);
        QVERIFY(app.signIn());
        QCOMPARE(app.graph->oscarClient->blockedScreenNames(), QStringList{Bob});
        QCOMPARE(app.graph->oscarClient->privacyMode(), OscarClient::PrivacyMode::DenyList);
        // Bob's new session hears nothing of Alice from its first moment.
        OscarClient bobAgain;
        QSignalSpy bobSeesAgain(&bobAgain, &OscarClient::presenceChanged);
        QSignalSpy bobLoaded(&bobAgain, &OscarClient::buddyListLoaded);
        bobAgain.connectToOscar(Bob, QStringLiteral("bobpass"), QStringLiteral("127.0.0.1"), app.server.loginPort());
        // Waits for the buddy list as well as the online state, so any report about Alice would
        // have come by then.
        QTRY_VERIFY_WITH_TIMEOUT(bobAgain.isOnline() && !bobLoaded.isEmpty(), AppGraphFixture::TimeoutMs);
        QVERIFY(refusedFromPeer(app, bobAgain));
        // No report at all, not even an offline one.
        QVERIFY(!lastPresence(bobSeesAgain, app.screenName).has_value());
        QCOMPARE(app.state.roster.onlineCount(), 0);
        QCOMPARE(readThrough(pageBuddy(app, Bob), &BuddyListWindow::Buddy::online), std::optional(false));
        QVERIFY(aliceReceived.isEmpty());

        // Unblocking asks nothing and reverses it all.
        QVERIFY(triggerRowAction(app, Bob, QStringLiteral("Unblock")));
        // Still just the one Block title: unblocking opened no dialog.
        QCOMPARE(app.dialogs->titles(), QStringList{QStringLiteral("Block")});
        QTRY_COMPARE_WITH_TIMEOUT(lastPresence(bobSeesAgain, app.screenName), std::optional(true),
                                  AppGraphFixture::TimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(app.state.roster.onlineCount(), 1, AppGraphFixture::TimeoutMs);
        QVERIFY(app.graph->oscarClient->blockedScreenNames().isEmpty());
        bobAgain.sendMessage(app.screenName, QStringLiteral("hello again"));
        QVERIFY(aliceReceived.wait(AppGraphFixture::TimeoutMs));
        QCOMPARE(aliceReceived.first().at(0).toString(), Bob);
        // After the unblock, the server's unnamed item of type 4 must hold exactly these bytes.
        QTRY_COMPARE_WITH_TIMEOUT(readThrough(serverItem(app, QString(), 4),
                                              [](const FakeFeedbagItem& item) { return item.tlvs; }),
                                  std::optional(QByteArray::fromHex("00ca000101")), AppGraphFixture::TimeoutMs);
    }

    void firstReportsAreSilentAndLaterChangesNotify()
    {
        AppGraphFixture app;
        QVERIFY(signInWithBob(app));
        QCOMPARE(app.state.roster.total(), 1);
        QCOMPARE(infoValue(app, "buddiesValue"), QStringLiteral("1"));
        // The burst that reports Bob's item plays only the sign-on sound and adds no buddy figure
        // beyond the total of one.
        QCOMPARE(app.sounds->playedNames(), QStringList{QStringLiteral("aim_dooropen.wav")}); // signed on
        app.sounds->clear();
        // Another window takes focus, since notifications appear only while the main window is
        // inactive (see presenceNotificationsFollowPreferenceAndFocus).
        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        QTRY_VERIFY(!app.graph->mainWindow->isActiveWindow());

        AppGraphFixture::Peer* bob = app.signOnPeer(Bob);
        QVERIFY(bob);
        QTRY_COMPARE_WITH_TIMEOUT(app.state.roster.onlineCount(), 1, AppGraphFixture::TimeoutMs);
        QCOMPARE(infoValue(app, "onlineBuddiesValue"), QStringLiteral("1"));
        QCOMPARE(readThrough(pageBuddy(app, Bob), &BuddyListWindow::Buddy::online), std::optional(true));
        QCOMPARE(app.notifier->notifications.size(), 1);
        QCOMPARE(app.notifier->notifications.first().body, QStringLiteral("bobtest signed on"));
        // After clear(), the only sound is the door-open for Bob: outside the burst his sign-on is
        // a change that notifies and plays.
        QCOMPARE(app.sounds->playedNames(), QStringList{QStringLiteral("aim_dooropen.wav")});

        bob->client->disconnectFromOscar();
        QTRY_COMPARE_WITH_TIMEOUT(app.state.roster.onlineCount(), 0, AppGraphFixture::TimeoutMs);
        QCOMPARE(app.notifier->notifications.size(), 2);
        QCOMPARE(app.notifier->notifications.last().body, QStringLiteral("bobtest signed off"));
        // Signing off is also a change, so it adds a second notification and the door-slam sound.
        QCOMPARE(app.sounds->playedNames().last(), QStringLiteral("aim_doorslam.wav"));
        app.sounds->clear();

        // Bob comes back while Alice is away; her next sign-on reports him in
        // the burst, which stays quiet.
        emit app.graph->mainWindow->settingsPage->logoutRequested();
        // Bob is online before Alice signs in, so he shows up in her sign-on burst rather than as
        // a later change.
        QVERIFY(app.signOnPeer(Bob));
        QVERIFY(app.signIn());
        QTRY_COMPARE_WITH_TIMEOUT(app.state.roster.onlineCount(), 1, AppGraphFixture::TimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!inBurst(app), AppGraphFixture::TimeoutMs);
        // Still two notifications, so the burst report added none.
        QCOMPARE(app.notifier->notifications.size(), 2);
        QCOMPARE(infoValue(app, "onlineBuddiesValue"), QStringLiteral("1"));
        // Only the sign-on sound: Bob's report in the burst plays nothing.
        QCOMPARE(app.sounds->playedNames(), QStringList{QStringLiteral("aim_dooropen.wav")});
    }

    // A notification needs both the preference on and the main window inactive; each row turns off
    // one condition.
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
        // Stored before the fixture exists, so the program reads it at start.
        QSettings().setValue(QStringLiteral("notifications/presence"), preference);
        AppGraphFixture app;
        QVERIFY(signInWithBob(app));
        // Declared outside the branch, so the other window stays alive and focused until the test
        // ends.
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
        QTRY_COMPARE_WITH_TIMEOUT(app.state.roster.onlineCount(), 1, AppGraphFixture::TimeoutMs);
        // Bob signs on after the burst, so his report is a change and is notified or not by these
        // two conditions alone.
        QCOMPARE(app.notifier->notifications.size(), notified ? 1 : 0);
    }

    void buddyManagementReachesServerAndPageFollows()
    {
        AppGraphFixture app;
        QVERIFY(signInWithBob(app));
        BuddyListWindow* page = app.graph->mainWindow->buddyListPage;
        ScriptedDialogs* dialogs = app.dialogs;
        const QString carol = QStringLiteral("carol");

        // A padded name. pageBuddy compares without trimming, so finding "carol" shows the page
        // stored the trimmed name.
        answerAddBuddy(app, QStringLiteral("  carol "), QString());
        emit page->addBuddyRequested();
        QTRY_VERIFY_WITH_TIMEOUT(serverItem(app, carol, 0).has_value(), AppGraphFixture::TimeoutMs);
        QVERIFY(pageBuddy(app, carol).has_value());
        QCOMPARE(app.state.roster.total(), 2);
        QCOMPARE(infoValue(app, "buddiesValue"), QStringLiteral("2"));

        dialogs->answerText(QStringLiteral("Caz"));
        emit page->aliasRequested(carol);
        // The page shows the alias at once, so a plain QCOMPARE is used, while the server's stored
        // item catches up later (QTRY).
        QCOMPARE(readThrough(pageBuddy(app, carol), &BuddyListWindow::Buddy::alias), std::optional(QStringLiteral("Caz")));
        QTRY_COMPARE_WITH_TIMEOUT(
            readThrough(serverItem(app, carol, 0), [](const FakeFeedbagItem& item) { return item.tlvs.contains("Caz"); }),
            std::optional(true), AppGraphFixture::TimeoutMs);

        // A refused confirmation blocks nothing; only the accepted one adds carol to the blocked
        // names and to the server.
        dialogs->answerConfirm(false);
        emit page->blockRequested(carol, true);
        QVERIFY(app.graph->oscarClient->blockedScreenNames().isEmpty());
        dialogs->answerConfirm(true);
        emit page->blockRequested(carol, true);
        QCOMPARE(app.graph->oscarClient->blockedScreenNames(), QStringList{carol});
        QTRY_VERIFY_WITH_TIMEOUT(serverItem(app, carol, 3).has_value(), AppGraphFixture::TimeoutMs);
        emit page->blockRequested(carol, false); // unblocking asks nothing
        QVERIFY(app.graph->oscarClient->blockedScreenNames().isEmpty());

        app.graph->oscarClient->createBuddyGroup(QStringLiteral("Work"));
        // The group created last is taken from the client's list as Work's id, to compare with
        // carol's stored group.
        const quint16 workId = app.graph->oscarClient->buddyGroups().last().groupId;
        emit page->moveRequested(carol, QStringLiteral("Work"));
        QCOMPARE(readThrough(pageBuddy(app, carol), &BuddyListWindow::Buddy::group), std::optional(QStringLiteral("Work")));
        QTRY_COMPARE_WITH_TIMEOUT(readThrough(serverItem(app, carol, 0), &FakeFeedbagItem::groupId), std::optional(workId),
                                  AppGraphFixture::TimeoutMs);

        dialogs->answerText(QStringLiteral("Office"));
        emit page->renameGroupRequested(QStringLiteral("Work"));
        // The rename is asked through a text dialog, and the page moves carol to the new name at
        // once.
        QCOMPARE(readThrough(pageBuddy(app, carol), &BuddyListWindow::Buddy::group), std::optional(QStringLiteral("Office")));
        QTRY_VERIFY_WITH_TIMEOUT(serverItem(app, QStringLiteral("Office"), 1).has_value(), AppGraphFixture::TimeoutMs);

        // As with blocking, a refused removal changes nothing and the accepted one removes carol
        // from the page, the roster total and the server.
        dialogs->answerConfirm(false);
        emit page->removeBuddyRequested(carol);
        QVERIFY(pageBuddy(app, carol).has_value());
        dialogs->answerConfirm(true);
        emit page->removeBuddyRequested(carol);
        QVERIFY(!pageBuddy(app, carol).has_value());
        QCOMPARE(app.state.roster.total(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!serverItem(app, carol, 0).has_value(), AppGraphFixture::TimeoutMs);

        // Every dialog in order: the pairs are the refused and accepted asks, and the unblock
        // added none.
        QCOMPARE(dialogs->titles(), QStringList({"Add buddy", "Alias", "Block", "Block", "Rename group",
                                                 "Remove buddy", "Remove buddy"}));
        // The first question was the add-buddy dialog, run through exec rather than a text prompt.
        QCOMPARE(dialogs->questions.first().kind, QStringLiteral("exec"));
    }

    // Groups are made, chosen when adding, and deleted through the list; the
    // server's feedbag follows each step.
    void groupsAreMadeChosenAndDeletedOnTheServer()
    {
        AppGraphFixture app;
        QVERIFY(signInWithBob(app));
        BuddyListWindow* page = app.graph->mainWindow->buddyListPage;
        ScriptedDialogs* dialogs = app.dialogs;
        // nullopt when no group of that name is stored, so the comparisons below also fail when a
        // group is missing.
        auto groupId = [&app](const QString& name) { return readThrough(serverItem(app, name, 1), &FakeFeedbagItem::groupId); };

        // A new group from the menu of empty space.
        {
            // contextMenuFor(nullptr) gives the menu for empty space. The name is typed with
            // spaces around it, and the group is then looked up as "Work".
            std::unique_ptr<QMenu> menu(page->contextMenuFor(nullptr));
            dialogs->answerText(QStringLiteral(" Work "));
            triggerAction(menu.get(), QStringLiteral("New group…"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(groupId(QStringLiteral("Work")).has_value(), AppGraphFixture::TimeoutMs);
        QVERIFY(page->groups().contains(QStringLiteral("Work")));
        // The same name again, in other letters, is refused.
        dialogs->answerText(QStringLiteral("work"));
        emit page->createGroupRequested();
        QCOMPARE(dialogs->questions.last().kind, QStringLiteral("information"));
        QCOMPARE(app.graph->oscarClient->buddyGroups().size(), 2);

        // Adding offers the server's groups; an existing one is picked...
        QStringList offered;
        // Records the group choices offered, then picks Work by its text.
        dialogs->answerExec([&offered](QDialog* dialog) {
            auto* add = qobject_cast<AddBuddyDialog*>(dialog);
            if (!add)
                return int(QDialog::Rejected);
            for (int i = 0; i < add->groupField()->count(); ++i)
                offered << add->groupField()->itemText(i);
            add->nameField()->setText(QStringLiteral("dave"));
            add->groupField()->setCurrentIndex(add->groupField()->findText(QStringLiteral("Work")));
            return int(QDialog::Accepted);
        });
        emit page->addBuddyRequested();
        // The offered groups are the server's two groups, in this order.
        QCOMPARE(offered, QStringList({QStringLiteral("Buddies"), QStringLiteral("Work")}));
        QTRY_COMPARE_WITH_TIMEOUT(readThrough(serverItem(app, QStringLiteral("dave"), 0), &FakeFeedbagItem::groupId),
                                  groupId(QStringLiteral("Work")), AppGraphFixture::TimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(readThrough(pageBuddy(app, QStringLiteral("dave")), &BuddyListWindow::Buddy::group),
                                  std::optional(QStringLiteral("Work")), AppGraphFixture::TimeoutMs);
        // ...and a new name makes that group on the server first.
        answerAddBuddy(app, QStringLiteral("carol"), QStringLiteral("Friends"));
        emit page->addBuddyRequested();
        QTRY_VERIFY_WITH_TIMEOUT(groupId(QStringLiteral("Friends")).has_value(), AppGraphFixture::TimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(readThrough(serverItem(app, QStringLiteral("carol"), 0), &FakeFeedbagItem::groupId),
                                  groupId(QStringLiteral("Friends")), AppGraphFixture::TimeoutMs);
        QCOMPARE(readThrough(pageBuddy(app, QStringLiteral("carol")), &BuddyListWindow::Buddy::group),
                 std::optional(QStringLiteral("Friends")));

        // Deleting a group with buddies asks, and they move to Buddies.
        dialogs->answerConfirm(false);
        emit page->deleteGroupRequested(QStringLiteral("Friends"));
        QVERIFY(groupId(QStringLiteral("Friends")).has_value());
        dialogs->answerConfirm(true);
        emit page->deleteGroupRequested(QStringLiteral("Friends"));
        // The confirmation's text says where the group's buddies go.
        QVERIFY(dialogs->questions.last().text.contains(QStringLiteral("moves to Buddies")));
        QTRY_VERIFY_WITH_TIMEOUT(!groupId(QStringLiteral("Friends")).has_value(), AppGraphFixture::TimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(readThrough(serverItem(app, QStringLiteral("carol"), 0), &FakeFeedbagItem::groupId),
                                  groupId(QStringLiteral("Buddies")), AppGraphFixture::TimeoutMs);
        QCOMPARE(readThrough(pageBuddy(app, QStringLiteral("carol")), &BuddyListWindow::Buddy::group),
                 std::optional(QStringLiteral("Buddies")));
        QVERIFY(!page->groups().contains(QStringLiteral("Friends")));

        // Buddies itself is where they go: not deleted while anyone is in it.
        emit page->deleteGroupRequested(QStringLiteral("Buddies"));
        QCOMPARE(dialogs->questions.last().kind, QStringLiteral("information"));
        QVERIFY(groupId(QStringLiteral("Buddies")).has_value());

        // A hard refresh shows what the server now holds.
        QSignalSpy loaded(app.graph->oscarClient.get(), &OscarClient::buddyListLoaded);
        // A hard refresh reloads the list from the server, so the page must show the same groups
        // and memberships as before.
        emit page->hardRefreshRequested();
        QVERIFY(loaded.wait(AppGraphFixture::TimeoutMs));
        QTRY_COMPARE_WITH_TIMEOUT(readThrough(pageBuddy(app, QStringLiteral("carol")), &BuddyListWindow::Buddy::group),
                                  std::optional(QStringLiteral("Buddies")), AppGraphFixture::TimeoutMs);
        QCOMPARE(readThrough(pageBuddy(app, QStringLiteral("dave")), &BuddyListWindow::Buddy::group),
                 std::optional(QStringLiteral("Work")));
        QCOMPARE(page->groups(), QStringList({QStringLiteral("Buddies"), QStringLiteral("Work")}));
    }

    void reconnectedListKeepsPresenceOfEarlyReports()
    {
        AppGraphFixture app;
        QVERIFY(signInWithBob(app));
        QVERIFY(app.signOnPeer(Bob));
        QTRY_COMPARE_WITH_TIMEOUT(app.state.roster.onlineCount(), 1, AppGraphFixture::TimeoutMs);
        // A hard refresh brings the list again after the presence reports;
        // Bob stays online on the page.
        QSignalSpy loaded(app.graph->oscarClient.get(), &OscarClient::buddyListLoaded);
        emit app.graph->mainWindow->buddyListPage->hardRefreshRequested();
        QVERIFY(loaded.wait(AppGraphFixture::TimeoutMs));
        QCOMPARE(readThrough(pageBuddy(app, Bob), &BuddyListWindow::Buddy::online), std::optional(true));
        QCOMPARE(app.state.roster.onlineCount(), 1);
    }
    // Without a session nobody's presence is known: Bob is not shown online,
    // the online figure says it is unknown and the list is not "synced",
    // until the session is back. Someone not on the list, whose presence the
    // server never reports, is then neither online nor offline.
    void presenceIsUnknownWhileDisconnected()
    {
        // A short reconnect delay stored before the fixture starts, so that after the server
        // aborts the session the client comes back within the timeout.
        QSettings().setValue(QStringLiteral("preferences/reconnectDelay"), 2);
        AppGraphFixture app;
        QVERIFY(signInWithBob(app));
        QVERIFY(app.signOnPeer(Bob));
        QTRY_COMPARE_WITH_TIMEOUT(app.state.roster.onlineCount(), 1, AppGraphFixture::TimeoutMs);
        QSignalSpy connected(app.graph->oscarClient.get(), &OscarClient::connected);
        auto subtitle = [&app](const QString& peer) {
            // openConversation is called on each use, so it opens or finds the window and reads
            // its current subtitle.
            return openConversation(*app.graph, app.state, peer)
                ->findChild<QLabel*>(QStringLiteral("chatSubtitle"))
                ->text();
        };
        const QString stranger = QStringLiteral("Not Listed");
        QCOMPARE(subtitle(Bob), QStringLiteral("Online"));
        // A name not on the list has an empty subtitle while online: neither online nor offline.
        QCOMPARE(subtitle(stranger), QString());

        // The server drops Alice's session itself, as a lost connection would, rather than Alice
        // logging out.
        app.server.session(app.screenName)->abort();
        QTRY_COMPARE_WITH_TIMEOUT(readThrough(pageBuddy(app, Bob), &BuddyListWindow::Buddy::online),
                                  std::optional(false), AppGraphFixture::TimeoutMs);
        QCOMPARE(infoValue(app, "onlineBuddiesValue"), QStringLiteral("Unknown while offline"));
        // A negative online count is how the roster says unknown; the info page shows text instead
        // of a number.
        QVERIFY(app.state.roster.onlineCount() < 0);
        // Nor does the list claim to match the server's.
        auto* synced = app.graph->mainWindow->buddyListPage->findChild<QLabel*>(QStringLiteral("synced"));
        QVERIFY(synced);
        QVERIFY(synced->isHidden());
        QCOMPARE(subtitle(Bob), QStringLiteral("Offline"));
        // While disconnected, even the stranger shows Offline.
        QCOMPARE(subtitle(stranger), QStringLiteral("Offline"));

        // The client reconnects on its own after the stored delay; the page, figure, synced label
        // and subtitles must all come back.
        QVERIFY(connected.wait(AppGraphFixture::TimeoutMs));
        QTRY_COMPARE_WITH_TIMEOUT(readThrough(pageBuddy(app, Bob), &BuddyListWindow::Buddy::online),
                                  std::optional(true), AppGraphFixture::TimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(infoValue(app, "onlineBuddiesValue"), QStringLiteral("1"),
                                  AppGraphFixture::TimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!synced->isHidden(), AppGraphFixture::TimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(subtitle(Bob), QStringLiteral("Online"), AppGraphFixture::TimeoutMs);
        QCOMPARE(subtitle(stranger), QString());
    }

    // The alias the user gave names Bob in his conversation's title, its row
    // on the conversations page and the notification of his message.
    // A buddy's published picture shows on the row and in the conversation
    // header; before it, and for everyone else, the initials do.
    void buddyIconsShowOnRowsAndInConversations()
    {
        AppGraphFixture app;
        QVERIFY(signInWithBob(app));
        ChatWindow* chat = openConversation(*app.graph, app.state, Bob);
        auto* avatar = chat->findChild<QLabel*>(QStringLiteral("chatAvatar"));
        QVERIFY(avatar);
        // Before any picture arrives, the header shows initials made from the screen name.
        QCOMPARE(avatar->text(), QStringLiteral("BO"));

        AppGraphFixture::Peer* bob = app.signOnPeer(Bob);
        QVERIFY(bob);
        // A solid red 24 by 24 PNG, so any pixel, such as the centre (12, 12), identifies it.
        QImage picture(24, 24, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
        // Made before the upload, so every fetch Alice's client makes for the icon is counted.
        QSignalSpy fetched(app.graph->oscarClient.get(), &OscarClient::buddyIconData);
        bob->client->uploadBuddyIcon(png);

        auto rowIcon = [&app]() -> QImage {
            auto* tree = app.graph->mainWindow->buddyListPage->findChild<QTreeWidget*>();
            for (QTreeWidgetItemIterator it(tree); *it; ++it)
                if ((*it)->data(0, BuddyListWindow::ScreenNameRole).toString() == Bob)
                    return (*it)->data(0, BuddyListWindow::IconRole).value<QImage>();
            return {};
        };
        QTRY_VERIFY_WITH_TIMEOUT(!rowIcon().isNull(), AppGraphFixture::TimeoutMs);
        QCOMPARE(rowIcon().pixelColor(12, 12), QColor(Qt::red));
        // The conversation header swaps its initials for the picture, sampled at its centre
        // whatever size it was scaled to.
        QVERIFY(!avatar->pixmap().isNull());
        QCOMPARE(avatar->pixmap().toImage().pixelColor(avatar->pixmap().width() / 2, avatar->pixmap().height() / 2),
                 QColor(Qt::red));
        // One fetch for the one icon, however often it is announced.
        QCOMPARE(fetched.size(), 1);

        // Another account's list starts without them.
        emit app.graph->mainWindow->settingsPage->logoutRequested();
        // Bob's account signs in on the same program, and its picture store starts without Bob's
        // picture from Alice's session.
        QVERIFY(app.signIn(QStringLiteral("bobtest"), QStringLiteral("bobpass")));
        QVERIFY(app.state.pictures.picture(Bob).isNull());
    }

    void aliasNamesThePersonWhereverTheyAreNamed()
    {
        AppGraphFixture app;
        QVERIFY(signInWithBob(app));
        AppGraphFixture::Peer* bob = app.signOnPeer(Bob);
        QVERIFY(bob);
        QWidget elsewhere;
        elsewhere.show();
        // Another window takes focus so that Bob's message produces a notification.
        elsewhere.activateWindow();
        QTRY_VERIFY(!app.graph->mainWindow->isActiveWindow());
        app.dialogs->answerText(QStringLiteral("Robert"));
        emit app.graph->mainWindow->buddyListPage->aliasRequested(Bob);

        bob->client->sendMessage(app.screenName, QStringLiteral("it's me"));
        // The row may come first from the stored history of an earlier test;
        // the window opens with the message.
        QTRY_VERIFY_WITH_TIMEOUT(app.state.conversations.find(Bob), AppGraphFixture::TimeoutMs);
        // The row may already exist from stored history, so the wait is on its display name
        // becoming the alias.
        QTRY_COMPARE_WITH_TIMEOUT(app.state.conversations.row(Bob).displayName, QStringLiteral("Robert"),
                                  AppGraphFixture::TimeoutMs);
        ChatWindow* chat = app.state.conversations.find(Bob);
        QVERIFY(chat);
        auto* title = chat->findChild<QLabel*>(QStringLiteral("chatTitle"));
        QCOMPARE(readThrough(title, &QLabel::text), std::optional(QStringLiteral("Robert")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.notifier->notifications.isEmpty()
                                     && app.notifier->notifications.last().body == QStringLiteral("it's me"),
                                 AppGraphFixture::TimeoutMs);
        // The notification is titled with the alias, not the screen name.
        QCOMPARE(app.notifier->notifications.last().title, QStringLiteral("Robert"));
    }
};

ORVEL_TEST_MAIN(PresenceRoutingTest)
#include "tst_presencerouting.moc"
