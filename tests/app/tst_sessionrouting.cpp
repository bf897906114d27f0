/*
 * Drives the whole program through AppGraphFixture, with its fake server and peer clients, to test
 * the session after sign-on. It covers switching accounts, the header, info page and banner while
 * online, reconnecting or signed off, the away message, and the profile page. The static helpers
 * read widgets by object name. They return a marker string, -1 or nullopt when a widget, page or
 * server account is absent, so a missing piece fails a comparison instead of dereferencing null.
 * init clears QSettings, so each test starts with no stored account, draft or preference.
 */
#include "app/conversationrouting.h"
#include "app/routing.h"
#include "crypto/encryptionmanager.h"
#include "oscar/oscarclient.h"
#include "storage/chathistory.h"
#include "support/appgraphfixture.h"
#include "support/conversationrows.h"
#include "support/readthrough.h"
#include "support/testenvironment.h"
#include "ui/buddylistwindow.h"
#include "ui/chatswindow.h"
#include "ui/chatwindow.h"
#include "ui/infopage.h"
#include "ui/loginwindow.h"
#include "ui/mainwindow.h"
#include "ui/profilepage.h"
#include "ui/settingspage.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

// The session after sign-on: account switch, indicators, sign-out, away and
// profiles, through the whole program.
class SessionRoutingTest : public QObject
{
    Q_OBJECT

private:
    static QString headerSubtitle(AppGraphFixture& app)
    {
        auto* label = app.graph->mainWindow->buddyListPage->findChild<QLabel*>(QStringLiteral("headerSubtitle"));
        return label ? label->text() : QStringLiteral("<missing>");
    }

    static QString infoValue(AppGraphFixture& app, const char* name)
    {
        auto* label = app.graph->mainWindow->infoPage->findChild<QLabel*>(QLatin1String(name));
        return label ? label->text() : QStringLiteral("<missing>");
    }

    // What the server keeps of the account; nothing without the account.
    static std::optional<QVariant> published(AppGraphFixture& app, const QString& key)
    {
        // readThrough gives nullopt when the fake server has no such account; otherwise it gives
        // the account's value under `key`.
        return readThrough(app.server.account(app.screenName),
                           [&key](const FakeOscarAccount& account) { return account.data.value(key); });
    }

    // The person the profile page shows; nothing while there is no page.
    static std::optional<QString> profileShown(AppGraphFixture& app)
    {
        return readThrough(app.state.profilePage, &ProfilePage::shownScreenName);
    }

    static QPlainTextEdit* composer(ChatWindow* window)
    {
        return window->findChild<QPlainTextEdit*>(QStringLiteral("composerEdit"));
    }

    static int chatsRows(AppGraphFixture& app)
    {
        // -1 tells a missing list apart from an empty one.
        auto* list = app.graph->mainWindow->chatsPage->findChild<QListWidget*>();
        return list ? list->count() : -1;
    }

private slots:
    void init() { QSettings().clear(); }

    // Signing out and in as another account in the same run: the next
    // account starts from nothing but its own history, and what it sends
    // and stores carries its own name.
    void anotherAccountStartsFromNothingOfTheLast()
    {
        const QString bobName = QStringLiteral("bobtest");
        const QString carol = QStringLiteral("caroltest");
        QStringList bobReceived;
        QStringList bobSenders;
        AppGraphFixture app;
        app.server.addAccount(carol, QStringLiteral("carolpass"));
        app.start();
        QVERIFY(app.signIn());
        app.graph->oscarClient->addBuddy(bobName, QStringLiteral("Buddies"));
        QTRY_COMPARE_WITH_TIMEOUT(app.state.roster.total(), 1, AppGraphFixture::TimeoutMs);
        AppGraphFixture::Peer* bob = app.signOnPeer(bobName);
        QVERIFY(bob);
        // Every line the peer receives is recorded with its sender, so the test can check which
        // account sent each one.
        connect(bob->client.get(), &OscarClient::messageReceived, this,
                [&](const QString& from, const QString& text) {
                    bobSenders << from;
                    bobReceived << text;
                });
        // Joining all lines lets a check match text anywhere in what the peer received.
        const auto bobHas = [&bobReceived](const QString& text) {
            return bobReceived.join(QLatin1Char('\n')).contains(text);
        };

        // The peer writes first, so a conversation window exists to type into.
        bob->client->sendMessage(app.screenName, QStringLiteral("hello alice"));
        QTRY_VERIFY_WITH_TIMEOUT(ConversationRouting::find(app.state, bobName), AppGraphFixture::TimeoutMs);
        ChatWindow* aliceChat = ConversationRouting::find(app.state, bobName);
        composer(aliceChat)->setPlainText(QStringLiteral("hi bob, alice here"));
        aliceChat->sendCurrentMessage();
        QTRY_VERIFY_WITH_TIMEOUT(bobHas(QStringLiteral("hi bob, alice here")), AppGraphFixture::TimeoutMs);
        // A draft, a wish for encryption and a profile on screen.
        composer(aliceChat)->setPlainText(QStringLiteral("unsent to bob"));
        // Along with the draft, an encryption request and an open profile give the switch more
        // per-session state to clear.
        emit aliceChat->encryptionToggleRequested(bobName);
        QVERIFY(app.state.conversations.wantsEncryption(bobName));
        openProfile(*app.graph, app.state, bobName);
        QVERIFY(app.state.profilePage);
        QCOMPARE(app.state.conversations.rowCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(chatsRows(app), 1, AppGraphFixture::TimeoutMs);

        // Signing out hides the main window. After the second account signs in, there must be no
        // chat windows, rows, unread count, encryption wish, profile page, roster or buddies left
        // from the first.
        emit app.graph->mainWindow->settingsPage->logoutRequested();
        QVERIFY(!app.graph->mainWindow->isVisible());
        QVERIFY(app.signIn(carol, QStringLiteral("carolpass")));
        QVERIFY(app.graph->mainWindow->findChildren<ChatWindow*>().isEmpty());
        QCOMPARE(app.state.conversations.rowCount(), 0);
        QCOMPARE(chatsRows(app), 0);
        QCOMPARE(app.graph->mainWindow->unreadCount(), 0);
        QVERIFY(!app.state.conversations.wantsEncryption(bobName));
        QVERIFY(!app.state.profilePage);
        QVERIFY(app.graph->mainWindow->findChildren<ProfilePage*>().isEmpty());
        QCOMPARE(app.state.roster.total(), 0);
        QVERIFY(app.graph->mainWindow->buddyListPage->buddies().isEmpty());

        // The peer writes to the second account, which opens a new conversation under the same
        // peer name.
        bob->client->sendMessage(carol, QStringLiteral("hello carol"));
        QTRY_VERIFY_WITH_TIMEOUT(ConversationRouting::find(app.state, bobName), AppGraphFixture::TimeoutMs);
        ChatWindow* carolChat = ConversationRouting::find(app.state, bobName);
        // Only what Bob wrote to Carol: none of Alice's lines, draft or wish.
        QCOMPARE(rowCount(carolChat), std::optional(1));
        QCOMPARE(composer(carolChat)->toPlainText(), QString());
        QVERIFY(!app.state.conversations.wantsEncryption(bobName));
        QVERIFY(!app.state.profilePage);

        composer(carolChat)->setPlainText(QStringLiteral("hi bob, carol here"));
        carolChat->sendCurrentMessage();
        QTRY_VERIFY_WITH_TIMEOUT(bobHas(QStringLiteral("hi bob, carol here")), AppGraphFixture::TimeoutMs);
        // The peer must see the new line as coming from the second account.
        QCOMPARE(bobSenders.last(), carol);
        QCOMPARE(app.state.conversations.rowCount(), 1);
        QCOMPARE(app.state.conversations.row(bobName).lastMessage, QStringLiteral("hi bob, carol here"));
        QTRY_COMPARE_WITH_TIMEOUT(chatsRows(app), 1, AppGraphFixture::TimeoutMs);

        // Carol's history holds her conversation alone, under her name.
        const QList<ChatHistoryEntry> stored = ChatHistory::load(bobName, 0);
        // History is kept per current account. After the switch, the peer's conversation holds
        // this session's two lines only: one incoming from the peer, one outgoing from the second
        // account.
        QCOMPARE(stored.size(), 2);
        for (const ChatHistoryEntry& entry : stored) {
            QVERIFY2(!entry.text.contains(QStringLiteral("alice")), qPrintable(entry.text));
            if (entry.outgoing)
                QCOMPARE(PeerKey::of(entry.sender), carol);
            else
                QCOMPARE(PeerKey::of(entry.sender), bobName);
        }
        // Alice's own history is still hers.
        ChatHistory::setCurrentAccount(app.screenName);
        // With the history account switched back, the first account still has its own two lines,
        // and the draft never became history. The next line restores the current account.
        QCOMPARE(ChatHistory::load(bobName, 0).size(), 2);
        ChatHistory::setCurrentAccount(carol);
        // And her draft waits for her.
        QCOMPARE(QSettings().value(QStringLiteral("conversations/drafts/aliceexample/bobtest")).toString(),
                 QStringLiteral("unsent to bob"));
    }

    void signOutAndInAsAnotherAccountSwitchesAccounts()
    {
        AppGraphFixture app;
        app.start();
        QVERIFY(app.signIn());
        // The signed-in account is recorded in the settings, and an identity is ready for it.
        QCOMPARE(QSettings().value(QStringLiteral("session/currentAccount")).toString(), app.screenName);
        QVERIFY(app.graph->encryption->isIdentityReady());
        // Kept to show that the next account gets a different identity path.
        const QString aliceIdentity = app.graph->encryption->identityPath();
        QVERIFY(headerSubtitle(app).startsWith(app.screenName));

        emit app.graph->mainWindow->settingsPage->logoutRequested();
        QVERIFY(!app.graph->mainWindow->isVisible());
        QVERIFY(app.graph->loginWindow->isVisible());
        QCOMPARE(app.graph->oscarClient->phase(), OscarClient::Phase::Disconnected);

        // The tray's "Open" now leads to signing in, not to the ended session.
        app.graph->loginWindow->hide();
        // With the login window hidden, the tray's Open action must bring the login window back,
        // not the main window.
        app.graph->mainWindow->findChild<QAction*>(QStringLiteral("trayOpen"))->trigger();
        QVERIFY(app.graph->loginWindow->isVisible());
        QVERIFY(!app.graph->mainWindow->isVisible());

        // The second account signs in on the same graph. The stored account, identity path, header
        // and info page must all switch, and the buddy list is the section shown.
        QVERIFY(app.signIn(QStringLiteral("bobtest"), QStringLiteral("bobpass")));
        QTRY_VERIFY(app.graph->mainWindow->isVisible());
        QCOMPARE(app.graph->mainWindow->currentSection(), MainWindow::Buddies);
        QCOMPARE(QSettings().value(QStringLiteral("session/currentAccount")).toString(), QStringLiteral("bobtest"));
        QVERIFY(app.graph->encryption->identityPath() != aliceIdentity);
        QVERIFY(headerSubtitle(app).startsWith(QStringLiteral("bobtest")));
        QCOMPARE(infoValue(app, "screenNameValue"), QStringLiteral("bobtest"));
    }

    // A deployed server answers a message to an offline buddy with an ICBM
    // error; the session is fine and must not look offline.
    void errorsOfALiveSessionKeepIndicatorsOnline()
    {
        AppGraphFixture app;
        app.start();
        QVERIFY(app.signIn());
        QSignalSpy errors(app.graph->oscarClient.get(), &OscarClient::errorOccurred);
        // The fake server answers a message to an unknown name with an error. The client must
        // report it and still stay online with good indicators.
        app.graph->oscarClient->sendMessage(QStringLiteral("nobody here"), QStringLiteral("hello?"));
        QVERIFY(errors.wait(AppGraphFixture::TimeoutMs));
        QVERIFY(app.graph->oscarClient->isOnline());
        QVERIFY(headerSubtitle(app).contains(QStringLiteral("Online  •  Good")));
        QVERIFY(!app.graph->loginWindow->isVisible());

        // A longer reconnect delay is written before the connections drop, so the indicators can
        // be read while the client is still reconnecting.
        QSettings().setValue(QStringLiteral("preferences/reconnectDelay"), 60);
        app.server.closeAllConnections();
        QTRY_VERIFY_WITH_TIMEOUT(headerSubtitle(app).contains(QStringLiteral("Reconnecting  •  Poor")),
                                 AppGraphFixture::TimeoutMs);
        QVERIFY(infoValue(app, "connectionValue").startsWith(QStringLiteral("Disconnected")));
        // A reconnect follows, so nothing claims the session has ended.
        QTest::qWait(100);
        QVERIFY(app.graph->mainWindow->buddyListPage->sessionEndedMessage().isEmpty());
        QVERIFY(app.notifier->notifications.isEmpty());
        app.graph->oscarClient->disconnectFromOscar();
    }

    void sessionEndedForGoodSaysSoAndOffersReconnect()
    {
        AppGraphFixture app;
        app.start();
        QVERIFY(app.signIn());
        MainWindow* main = app.graph->mainWindow.get();
        // The Info section is shown first, so the test can later check that reconnecting leaves
        // the section unchanged.
        main->showSection(MainWindow::Info);
        BuddyListWindow* buddies = main->buddyListPage;

        // A frame from the server's side of this session ends it for good. The banner, the header
        // and exactly one notification must then give the reason below, and the main window stays
        // up instead of the login window.
        app.server.session(app.screenName)
            ->sendFlap(4, OscarWriter().tlv(0x0009, OscarWriter().u16(0x0001).data()).data());
        QTRY_VERIFY_WITH_TIMEOUT(!buddies->sessionEndedMessage().isEmpty(), AppGraphFixture::TimeoutMs);
        QCOMPARE(buddies->sessionEndedMessage(),
                 QStringLiteral("Signed off by the server: this account signed on from another location."));
        // The header tells the same: nothing is reconnecting.
        QVERIFY(headerSubtitle(app).contains(QStringLiteral("Signed off  •  Poor")));
        QCOMPARE(app.notifier->notifications.size(), 1);
        QCOMPARE(app.notifier->notifications.first().title, QStringLiteral("Signed off"));
        QCOMPARE(app.notifier->notifications.first().body, buddies->sessionEndedMessage());
        QVERIFY(main->isVisible());
        QVERIFY(!app.graph->loginWindow->isVisible());

        QSignalSpy connected(app.graph->oscarClient.get(), &OscarClient::connected);
        // Reconnect Now signs on again at once, clears the banner and keeps the section that was
        // shown.
        buddies->findChild<QPushButton*>(QStringLiteral("reconnectNow"))->click();
        QVERIFY(connected.wait(AppGraphFixture::TimeoutMs));
        QVERIFY(buddies->sessionEndedMessage().isEmpty());
        QCOMPARE(main->currentSection(), MainWindow::Info);
        QVERIFY(headerSubtitle(app).contains(QStringLiteral("Online  •  Good")));
    }

    // A server restart signs the session off without a reason: the client
    // reconnects, and neither the header nor the banner says it ended.
    void serverRestartReconnectsWithoutClaimingTheEnd()
    {
        // Written before the fixture is built, so the short delay is in the settings from the
        // start.
        QSettings().setValue(QStringLiteral("preferences/reconnectDelay"), 2);
        AppGraphFixture app;
        app.start();
        QVERIFY(app.signIn());
        BuddyListWindow* buddies = app.graph->mainWindow->buddyListPage;
        QSignalSpy connected(app.graph->oscarClient.get(), &OscarClient::connected);
        // Signing off every session without a reason must look like a restart: reconnecting with
        // no banner or notification, then online again once the client reconnects.
        app.server.signOffAllSessions();
        QTRY_VERIFY_WITH_TIMEOUT(headerSubtitle(app).contains(QStringLiteral("Reconnecting  •  Poor")),
                                 AppGraphFixture::TimeoutMs);
        QTest::qWait(100);
        QVERIFY(buddies->sessionEndedMessage().isEmpty());
        QVERIFY(app.notifier->notifications.isEmpty());
        QVERIFY(connected.wait(AppGraphFixture::TimeoutMs));
        QTRY_VERIFY(headerSubtitle(app).contains(QStringLiteral("Online  •  Good")));
        QVERIFY(buddies->sessionEndedMessage().isEmpty());
        QVERIFY(app.notifier->notifications.isEmpty());
    }

    // While a reconnect waits out the server's sign-in rate limit the banner
    // says so and when; "Reconnect Now" tries at once and, refused again,
    // says the same. The header keeps saying "Reconnecting" all along.
    void rateLimitedReconnectSaysWhenAndReconnectNowSaysTheSame()
    {
        QSettings().setValue(QStringLiteral("preferences/reconnectDelay"), 2);
        AppGraphFixture app;
        app.start();
        QVERIFY(app.signIn());
        OscarClient* client = app.graph->oscarClient.get();
        // A long retry delay for rate-limited sign-ins keeps an automatic retry from using up a
        // refusal during the test.
        client->setRateLimitRetryDelay(60000);
        BuddyListWindow* buddies = app.graph->mainWindow->buddyListPage;
        QSignalSpy errors(client, &OscarClient::errorOccurred);
        // The next two sign-ins are refused with code 0x001D. The automatic reconnect uses the
        // first and the first Reconnect Now click the second, so the later click connects.
        app.server.refuseNextLogins(0x001D, 2);
        app.server.closeAllConnections();
        const QString limited = QStringLiteral("The server limits how often an account may sign in; trying again at ");
        QTRY_VERIFY_WITH_TIMEOUT(buddies->reconnectNotice().contains(limited), AppGraphFixture::TimeoutMs);
        QVERIFY(headerSubtitle(app).contains(QStringLiteral("Reconnecting")));
        QVERIFY(buddies->sessionEndedMessage().isEmpty());
        QVERIFY(app.notifier->notifications.isEmpty());

        // The click must bring exactly one new error, carrying the same rate-limit text as the
        // banner.
        const qsizetype before = errors.count();
        buddies->findChild<QPushButton*>(QStringLiteral("reconnectNow"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), before + 1, AppGraphFixture::TimeoutMs);
        QVERIFY(errors.last().at(0).toString().contains(limited));
        QTRY_VERIFY_WITH_TIMEOUT(buddies->reconnectNotice().contains(limited), AppGraphFixture::TimeoutMs);
        QVERIFY(headerSubtitle(app).contains(QStringLiteral("Reconnecting")));
        QCOMPARE(app.server.refusalsLeft(), 0);

        QSignalSpy connected(client, &OscarClient::connected);
        buddies->findChild<QPushButton*>(QStringLiteral("reconnectNow"))->click();
        QVERIFY(connected.wait(AppGraphFixture::TimeoutMs));
        QVERIFY(buddies->reconnectNotice().isEmpty());
        QVERIFY(headerSubtitle(app).contains(QStringLiteral("Online  •  Good")));
    }

    void awaySetsMessageAndStatus_data()
    {
        // Each row gives whether the dialog is accepted, the text typed, and the status the info
        // page must then show.
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("status");
        QTest::newRow("message") << true << "Out to lunch" << "Away";
        // The client publishes a blank message as available, so it shows as such.
        QTest::newRow("only spaces") << true << "   " << "Available";
        QTest::newRow("blank") << true << "" << "Available";
        // Cancelling the dialog leaves the account available.
        QTest::newRow("cancelled") << false << "" << "Available";
    }

    void awaySetsMessageAndStatus()
    {
        QFETCH(bool, accept);
        QFETCH(QString, text);
        QFETCH(QString, status);
        AppGraphFixture app;
        app.start();
        QVERIFY(app.signIn());
        // The answer or the cancel is queued before the request, so the away dialog takes it.
        if (accept)
            app.dialogs->answerText(text);
        else
            app.dialogs->cancelText();
        emit app.graph->mainWindow->settingsPage->awayRequested();
        QCOMPARE(app.dialogs->titles(), QStringList{QStringLiteral("Away / Status")});
        QCOMPARE(app.dialogs->questions.first().kind, QStringLiteral("multiline"));
        QCOMPARE(infoValue(app, "statusValue"), status);
        if (accept) {
            // A blank message shows as a dash. The server must hold the trimmed text, which is
            // empty for the blank rows.
            const QString shownMessage = text.trimmed().isEmpty() ? QStringLiteral("—") : text;
            QCOMPARE(infoValue(app, "statusMessageValue"), shownMessage);
            QTRY_COMPARE_WITH_TIMEOUT(readThrough(published(app, QStringLiteral("locate/4")), &QVariant::toByteArray),
                                      std::optional(text.trimmed().toUtf8()), AppGraphFixture::TimeoutMs);

            // After a reconnect the status is what the client published again.
            QSettings().setValue(QStringLiteral("preferences/reconnectDelay"), 2);
            QSignalSpy connected(app.graph->oscarClient.get(), &OscarClient::connected);
            app.server.closeAllConnections();
            QVERIFY(connected.wait(AppGraphFixture::TimeoutMs));
            QCOMPARE(infoValue(app, "statusValue"), status);
            QCOMPARE(infoValue(app, "statusMessageValue"), shownMessage);

            // The dialog opens on what is published, to be edited rather than retyped.
            app.dialogs->cancelText();
            // This is the second away dialog. Its initial text is the message, or empty for blank
            // rows, and cancelling it leaves the status as it was.
            emit app.graph->mainWindow->settingsPage->awayRequested();
            QCOMPARE(app.dialogs->questions.size(), 2);
            QCOMPARE(app.dialogs->questions.last().initial, text.trimmed().isEmpty() ? QString() : text);
            QCOMPARE(infoValue(app, "statusValue"), status);
        }
    }

    void profileOpensOnlyForAKnownAccountAndShowsReply()
    {
        AppGraphFixture app;
        app.start();
        SettingsPage* settings = app.graph->mainWindow->settingsPage;
        // Before sign-on, a profile request opens no page.
        emit settings->profileRequested();
        QVERIFY(!app.state.profilePage);

        QVERIFY(app.signIn());
        QVERIFY(app.signOnPeer(QStringLiteral("bobtest")));
        emit app.graph->mainWindow->buddyListPage->openProfileRequested(QStringLiteral("bobtest"));
        QVERIFY(app.state.profilePage);
        QTRY_COMPARE_WITH_TIMEOUT(profileShown(app), std::optional(QStringLiteral("bobtest")),
                                  AppGraphFixture::TimeoutMs);
        QVERIFY(app.state.profilePage->isVisible());

        emit settings->profileRequested();
        // The user's own profile may show the screen name formatted differently, so it is
        // lower-cased and its spaces removed before comparing.
        QTRY_COMPARE_WITH_TIMEOUT(readThrough(profileShown(app),
                                              [](const QString& name) { return name.toLower().remove(QLatin1Char(' ')); }),
                                  std::optional(QStringLiteral("aliceexample")), AppGraphFixture::TimeoutMs);
        // Going back from the profile returns to the buddy list.
        emit app.state.profilePage->backRequested();
        QCOMPARE(app.graph->mainWindow->currentSection(), MainWindow::Buddies);
    }

    // Warn asks first; the server's answer, or its refusal, shows on the page.
    void warnAsksFirstAndShowsTheServersAnswer()
    {
        AppGraphFixture app;
        app.start();
        QVERIFY(app.signIn());
        QVERIFY(app.signOnPeer(QStringLiteral("bobtest")));
        emit app.graph->mainWindow->buddyListPage->openProfileRequested(QStringLiteral("bobtest"));
        QTRY_VERIFY_WITH_TIMEOUT(app.state.profilePage, AppGraphFixture::TimeoutMs);
        ProfilePage* page = app.state.profilePage;
        auto* warn = page->findChild<QPushButton*>(QStringLiteral("warn"));
        QVERIFY(warn);
        QVERIFY(warn->isVisibleTo(page));
        // On someone else's profile, Warn shows and the edit button does not.
        QVERIFY(!page->findChild<QPushButton*>(QStringLiteral("editProfile"))->isVisibleTo(page));
        auto bobLevel = [&app] {
            // Reads the peer's warning level as the fake server stores it, or nullopt without that
            // account.
            return readThrough(app.server.account(QStringLiteral("bobtest")), [](const FakeOscarAccount& account) {
                return account.data.value(QStringLiteral("warningLevel")).toInt();
            });
        };

        // A declined confirmation sends nothing: one dialog, naming the peer, and no notice.
        app.dialogs->answerConfirm(false);
        warn->click();
        QCOMPARE(app.dialogs->titles(), QStringList{QStringLiteral("Warn")});
        QVERIFY(app.dialogs->questions.last().text.contains(QStringLiteral("bobtest")));
        QVERIFY(page->notice().isEmpty());

        app.dialogs->answerConfirm(true);
        warn->click();
        // The notice reads 10 % while the server stores 100. The details, requested again after
        // the warning, show the stored value.
        QTRY_COMPARE_WITH_TIMEOUT(page->notice(), QStringLiteral("bobtest's warning level is now 10 %"),
                                  AppGraphFixture::TimeoutMs);
        QCOMPARE(bobLevel(), std::optional(100));
        // The page asks again, so its details carry the new level too.
        auto* details = page->findChild<QLabel*>(QStringLiteral("details"));
        QTRY_VERIFY_WITH_TIMEOUT(details->text().contains(QStringLiteral("Warning Level: 100")),
                                 AppGraphFixture::TimeoutMs);
        QCOMPARE(page->notice(), QStringLiteral("bobtest's warning level is now 10 %"));

        // Someone who is not signed on cannot be warned; the server says so.
        emit app.graph->mainWindow->buddyListPage->openProfileRequested(QStringLiteral("Carol Sample"));
        // Opening another profile clears the notice. Warning an account with no session brings the
        // server's refusal, and three confirmations were asked in all.
        QVERIFY(page->notice().isEmpty());
        app.dialogs->answerConfirm(true);
        warn->click();
        QTRY_COMPARE_WITH_TIMEOUT(page->notice(),
                                  QStringLiteral("Carol Sample is not signed on, so the server did not take the warning."),
                                  AppGraphFixture::TimeoutMs);
        QCOMPARE(app.dialogs->count(QStringLiteral("confirm")), 3);
    }

    // The user's own page edits the profile: the editor opens on the text,
    // the server gets it, and the next run publishes it again at sign-on.
    void ownProfileIsEditedPublishedAndKeptForTheAccount()
    {
        AppGraphFixture app;
        app.start();
        QVERIFY(app.signIn());
        emit app.graph->mainWindow->settingsPage->profileRequested();
        QTRY_VERIFY_WITH_TIMEOUT(app.state.profilePage, AppGraphFixture::TimeoutMs);
        ProfilePage* page = app.state.profilePage;
        auto* edit = page->findChild<QPushButton*>(QStringLiteral("editProfile"));
        QVERIFY(edit);
        // On the user's own profile the edit button shows and Warn does not.
        QVERIFY(edit->isVisibleTo(page));
        QVERIFY(!page->findChild<QPushButton*>(QStringLiteral("warn"))->isVisibleTo(page));

        const QString text = QStringLiteral("Gone fishing\nBack on Monday");
        app.dialogs->answerText(text);
        // The editor opens empty the first time. The text it returns is published to the server
        // under locate/2 and appears in the page's details.
        edit->click();
        QCOMPARE(app.dialogs->titles(), QStringList{QStringLiteral("Edit profile")});
        QCOMPARE(app.dialogs->questions.last().kind, QStringLiteral("multiline"));
        QCOMPARE(app.dialogs->questions.last().initial, QString());
        QTRY_COMPARE_WITH_TIMEOUT(readThrough(published(app, QStringLiteral("locate/2")), &QVariant::toByteArray),
                                  std::optional(text.toUtf8()), AppGraphFixture::TimeoutMs);
        auto* details = page->findChild<QLabel*>(QStringLiteral("details"));
        QTRY_VERIFY_WITH_TIMEOUT(details->text().contains(QStringLiteral("Back on Monday")), AppGraphFixture::TimeoutMs);

        app.dialogs->cancelText();
        // The second time, the editor opens on the saved text, and cancelling it changes nothing.
        edit->click();
        QCOMPARE(app.dialogs->questions.last().initial, text);

        // A new run of the program, against a server that forgot the text.
        emit app.graph->mainWindow->settingsPage->logoutRequested();
        QTRY_VERIFY_WITH_TIMEOUT(!app.graph->oscarClient->isOnline(), AppGraphFixture::TimeoutMs);
        // The server's copy is removed and the graph rebuilt. The text published at the next
        // sign-on can then only come from what the client kept for the account.
        app.server.account(app.screenName)->data.remove(QStringLiteral("locate/2"));
        app.rebuildGraph();
        app.start();
        QVERIFY(app.signIn());
        QTRY_COMPARE_WITH_TIMEOUT(readThrough(published(app, QStringLiteral("locate/2")), &QVariant::toByteArray),
                                  std::optional(text.toUtf8()), AppGraphFixture::TimeoutMs);
    }

    // "i" in a conversation shows that person, also when the page showed
    // someone else; a late answer about the other one does not take over.
    void conversationInfoButtonShowsItsPeer()
    {
        AppGraphFixture app;
        app.start();
        QVERIFY(app.signIn());
        QVERIFY(app.signOnPeer(QStringLiteral("bobtest")));
        QVERIFY(app.signOnPeer(QStringLiteral("Carol Sample")));
        emit app.graph->mainWindow->buddyListPage->openProfileRequested(QStringLiteral("Carol Sample"));
        QTRY_COMPARE_WITH_TIMEOUT(profileShown(app), std::optional(QStringLiteral("Carol Sample")),
                                  AppGraphFixture::TimeoutMs);

        // Asking for the conversation's peer must switch the page at once, even though another
        // person's profile was shown before.
        ChatWindow* chat = openConversation(*app.graph, app.state, QStringLiteral("bobtest"));
        QVERIFY(chat);
        emit chat->profileRequested(QStringLiteral("bobtest"));
        QCOMPARE(profileShown(app), std::optional(QStringLiteral("bobtest")));
        QVERIFY(app.state.profilePage->isVisible());
        auto* details = app.state.profilePage->findChild<QLabel*>(QStringLiteral("details"));
        QVERIFY(details);
        // The details settle on the conversation's peer and mention nothing of the earlier person,
        // even if an answer about them arrives late.
        QTRY_VERIFY_WITH_TIMEOUT(details->text().contains(QStringLiteral("Screen Name: bobtest")),
                                 AppGraphFixture::TimeoutMs);
        QVERIFY(!details->text().contains(QStringLiteral("Carol")));
    }

    // The page must not keep showing the previous person while the server
    // answers that the requested one is not there.
    void profileOfAnAbsentUserSaysSoAfterLoading()
    {
        AppGraphFixture app;
        app.start();
        QVERIFY(app.signIn());
        QVERIFY(app.signOnPeer(QStringLiteral("bobtest")));
        // Reads the details label, or a marker while no profile page exists.
        auto details = [&] {
            auto* label = app.state.profilePage ? app.state.profilePage->findChild<QLabel*>(QStringLiteral("details"))
                                                : nullptr;
            return label ? label->text() : QStringLiteral("<missing>");
        };
        emit app.graph->mainWindow->buddyListPage->openProfileRequested(QStringLiteral("bobtest"));
        QTRY_VERIFY_WITH_TIMEOUT(details().contains(QStringLiteral("Screen Name: bobtest")), AppGraphFixture::TimeoutMs);
        emit app.graph->mainWindow->buddyListPage->openProfileRequested(QStringLiteral("Carol Sample"));
        // For an absent person, the page shows that name and a loading text at once, replacing the
        // previous person's details, until the server says the person is not signed on.
        QCOMPARE(profileShown(app), std::optional(QStringLiteral("Carol Sample")));
        QCOMPARE(details(), QStringLiteral("Loading\u2026"));
        QTRY_COMPARE_WITH_TIMEOUT(details(), QStringLiteral("Carol Sample is not signed on."),
                                  AppGraphFixture::TimeoutMs);
    }
};

ORVEL_TEST_MAIN(SessionRoutingTest)
#include "tst_sessionrouting.moc"
