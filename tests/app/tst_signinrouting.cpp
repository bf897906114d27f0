/*
 * Drives the program's sign-in flow end to end through AppGraphFixture, which builds the app graph
 * (login window, main window, OSCAR client, secret store) against a fake OSCAR server. Each test
 * function builds its own fixture, and init() clears QSettings first so no remembered login,
 * auto-login flag or legacy-login server list carries over between functions or data rows. The
 * tests check what the user would see (which window shows, the error label, the sign-in button's
 * text) along with the fixture's signInPending flag and the client's phase. Some also inspect the
 * frames the fake server recorded. Server faults, refusals, retry delays and dialog answers are
 * set before the sign-in request they are meant to affect.
 */
#include "oscar/oscarclient.h"
#include "oscar/oscarcodec.h"
#include "storage/secretstore.h"
#include "support/appgraphfixture.h"
#include "support/testenvironment.h"
#include "ui/loginwindow.h"
#include "ui/mainwindow.h"
#include "ui/settingspage.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

// The sign-in flow of the whole program: login window, session, main window.
class SignInRoutingTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init() before every test function and again before each data row, so every row
    // starts from empty settings.
    void init() { QSettings().clear(); }

    void signInOpensMainWindowOnBuddyList()
    {
        AppGraphFixture app;
        app.start();
        QVERIFY(app.graph->loginWindow->isVisible());
        // Only the success of the sign-in is checked here; the window swap happens afterwards, so
        // it is polled with QTRY_VERIFY rather than checked at once.
        QVERIFY(app.signIn());
        QTRY_VERIFY(app.graph->mainWindow->isVisible());
        QVERIFY(!app.graph->loginWindow->isVisible());
        QCOMPARE(app.graph->mainWindow->currentSection(), MainWindow::Buddies);
        // The pending flag must clear once the session opens, or the login window would still
        // treat a click as a cancel.
        QVERIFY(!app.state.signInPending);
    }

    void failedSignInShowsErrorOnlyBeforeSignOn()
    {
        AppGraphFixture app;
        app.start();
        auto* error = app.graph->loginWindow->findChild<QLabel*>(QStringLiteral("error"));
        QVERIFY(error);
        app.requestSignIn(app.screenName, QStringLiteral("wrong password"));
        // The refusal arrives from the server asynchronously, so the error label is polled for up
        // to TimeoutMs.
        QTRY_VERIFY_WITH_TIMEOUT(!error->isHidden(), AppGraphFixture::TimeoutMs);
        QVERIFY(!error->text().isEmpty());
        QVERIFY(app.graph->loginWindow->isVisible());
        QVERIFY(!app.graph->mainWindow->isVisible());
        // A refused attempt ends the request, so the next click starts a new sign-in instead of
        // cancelling.
        QVERIFY(!app.state.signInPending);

        QVERIFY(app.signIn());
        QTRY_VERIFY(app.graph->mainWindow->isVisible());
        // A successful sign-in hides the error left by the earlier wrong password.
        QVERIFY(error->isHidden());
        // An error raised after sign-on must neither bring back the login window nor show the
        // login error; the message text itself plays no part in the check.
        emit app.graph->oscarClient->errorOccurred(QStringLiteral("Network error (1): remote host closed"));
        QVERIFY(!app.graph->loginWindow->isVisible());
        QVERIFY(error->isHidden());
    }

    void secondRequestCancelsSignIn()
    {
        AppGraphFixture app;
        // The server never answers the login, so the attempt stays pending.
        app.server.setFault(FakeOscarServer::FaultPoint::LoginReply, FakeOscarServer::FaultAction::Withhold);
        app.start();
        auto* button = app.graph->loginWindow->findChild<QPushButton*>(QStringLiteral("signIn"));
        QVERIFY(button);
        // The first request starts the attempt and turns the sign-in button into Cancel while the
        // withheld reply keeps it pending.
        app.requestSignIn(app.screenName, app.password);
        QVERIFY(app.state.signInPending);
        QCOMPARE(button->text(), QStringLiteral("Cancel"));
        // These checks run without QTRY, so the cancel must take effect within the second
        // requestSignIn call itself.
        app.requestSignIn(app.screenName, app.password);
        QVERIFY(!app.state.signInPending);
        QCOMPARE(app.graph->oscarClient->phase(), OscarClient::Phase::Disconnected);
        QVERIFY(button->text() != QStringLiteral("Cancel"));
        // Waiting 200 ms lets late events arrive; a cancel by the user must not be reported as a
        // failed sign-in.
        QTest::qWait(200);
        QVERIFY(app.graph->loginWindow->findChild<QLabel*>(QStringLiteral("error"))->isHidden());
        QVERIFY(!app.graph->mainWindow->isVisible());
    }

    // A refusal for the server's sign-in rate limit keeps the request: the
    // window stays busy (its button cancels), says when the client tries
    // again, and opens the session when the retry gets through.
    void rateLimitedSignInWaitsAndRetries()
    {
        AppGraphFixture app;
        app.start();
        // A 500 ms retry delay keeps the automatic retry well within TimeoutMs.
        app.graph->oscarClient->setRateLimitRetryDelay(500);
        // Only the next login is refused, so the automatic retry is accepted without further
        // setup.
        app.server.refuseNextLogins(0x001D, 1);
        auto* error = app.graph->loginWindow->findChild<QLabel*>(QStringLiteral("error"));
        auto* button = app.graph->loginWindow->findChild<QPushButton*>(QStringLiteral("signIn"));
        QVERIFY(error && button);
        app.requestSignIn(app.screenName, app.password);
        QTRY_VERIFY_WITH_TIMEOUT(!error->isHidden(), AppGraphFixture::TimeoutMs);
        // The message ends with the retry time, which changes from run to run, so only the fixed
        // part is matched.
        QVERIFY(error->text().contains(QStringLiteral("The server limits how often an account may sign in; "
                                                      "trying again at ")));
        QVERIFY(app.state.signInPending);
        QCOMPARE(button->text(), QStringLiteral("Cancel"));
        // The retry opens the session without a second request from the user.
        QTRY_VERIFY_WITH_TIMEOUT(app.graph->mainWindow->isVisible(), AppGraphFixture::TimeoutMs);
        QVERIFY(!app.graph->loginWindow->isVisible());
        QVERIFY(!app.state.signInPending);
    }

    void cancellingARateLimitWaitStopsIt()
    {
        AppGraphFixture app;
        app.start();
        // A 60 s delay keeps the retry from firing during the test, so only the cancel can end the
        // wait.
        app.graph->oscarClient->setRateLimitRetryDelay(60000);
        app.server.refuseNextLogins(0x001D, 1);
        app.requestSignIn(app.screenName, app.password);
        // The retry is scheduled only after the refusal has been processed, hence the poll.
        QTRY_VERIFY_WITH_TIMEOUT(app.graph->oscarClient->isReconnectPending(), AppGraphFixture::TimeoutMs);
        app.requestSignIn(app.screenName, app.password); // the "Cancel" click
        // The cancel must stop the scheduled retry at once, not when the timer would have fired.
        QVERIFY(!app.graph->oscarClient->isReconnectPending());
        QVERIFY(!app.state.signInPending);
        QVERIFY(app.graph->loginWindow->findChild<QPushButton*>(QStringLiteral("signIn"))->text()
                != QStringLiteral("Cancel"));
    }

    // A server without the challenge login: the user is asked, per server,
    // whether the legacy login may be used. Yes signs in and is remembered;
    // no leaves the sign-in stopped with the reason shown.
    void asksBeforeUsingTheLegacyLogin_data()
    {
        QTest::addColumn<bool>("allow");
        QTest::newRow("allowed") << true;
        QTest::newRow("refused") << false;
    }
    void asksBeforeUsingTheLegacyLogin()
    {
        QFETCH(bool, allow);
        AppGraphFixture app;
        app.server.setChallengeLogin(FakeOscarServer::ChallengeLogin::Refused);
        app.start();
        // The answer is set before the request so the fake dialog replies as soon as the question
        // is asked.
        app.dialogs->answerConfirm(allow);
        auto* error = app.graph->loginWindow->findChild<QLabel*>(QStringLiteral("error"));
        app.requestSignIn(app.screenName, app.password);
        // Exactly one dialog is expected, and it must carry this title.
        QTRY_COMPARE_WITH_TIMEOUT(app.dialogs->titles(), QStringList{QStringLiteral("Old login only")},
                                  AppGraphFixture::TimeoutMs);
        QVERIFY(app.dialogs->questions.first().text.contains(
            QStringLiteral("127.0.0.1:%1 does not offer the secure login").arg(app.server.loginPort())));
        // Servers are remembered as host:port, so allowing one port does not allow other ports on
        // the same host.
        const QString entry = QStringLiteral("127.0.0.1:%1").arg(app.server.loginPort());
        if (!allow) {
            // After a refusal nothing should start; 300 ms gives a wrongly started sign-in time to
            // show up.
            QTest::qWait(300);
            QVERIFY(!app.graph->mainWindow->isVisible());
            QVERIFY(error->text().contains(QStringLiteral("offers only the old login")));
            QVERIFY(!app.state.signInPending);
            // A refused answer must not be stored, or the next sign-in would skip the question.
            QVERIFY(!QSettings().value(QStringLiteral("login/legacyLoginServers")).toStringList().contains(entry));
            QCOMPARE(app.graph->oscarClient->phase(), OscarClient::Phase::Disconnected);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(app.graph->mainWindow->isVisible(), AppGraphFixture::TimeoutMs);
        // Allowing stores exactly this one entry.
        QCOMPARE(QSettings().value(QStringLiteral("login/legacyLoginServers")).toStringList(), QStringList{entry});

        // The next sign-in to that server uses the legacy login without asking.
        emit app.graph->mainWindow->settingsPage->logoutRequested();
        // Clearing the recorded frames makes the first login frame below come from the second
        // sign-in.
        app.server.clearReceived();
        QVERIFY(app.signIn());
        // Still one title: the remembered entry suppresses a second question.
        QCOMPARE(app.dialogs->titles().size(), 1);
        // The test takes TLV 0x0002 in the first login frame of the second sign-in as the sign
        // that the legacy login was used.
        QVERIFY(OscarWire::parseTlvs(app.server.receivedFrames(FakeOscarConnection::Role::Login).first().payload, 4)
                    .contains(0x0002));
    }

    void reconnectKeepsPageAndPlace()
    {
        AppGraphFixture app;
        app.start();
        QVERIFY(app.signIn());
        MainWindow* main = app.graph->mainWindow.get();
        QTRY_VERIFY(main->isVisible());
        // Switching to Settings and moving the window by (7, 5) makes any reset of the section or
        // position on reconnect visible.
        main->showSection(MainWindow::Settings);
        const QPoint place = main->pos() + QPoint(7, 5);
        main->move(place);

        // The spy is created before reconnectNow so the connected signal cannot be missed.
        QSignalSpy connected(app.graph->oscarClient.get(), &OscarClient::connected);
        app.graph->oscarClient->reconnectNow();
        QVERIFY(connected.wait(AppGraphFixture::TimeoutMs));
        QCOMPARE(main->currentSection(), MainWindow::Settings);
        QCOMPARE(main->pos(), place);
        QVERIFY(main->isVisible());
        QVERIFY(!app.graph->loginWindow->isVisible());
    }

    void autoLoginSignsInWithRememberedPassword_data()
    {
        QTest::addColumn<bool>("autoLogin");
        QTest::addColumn<QString>("storedUnder"); // "server", "other server", "earlier build" or "" (nothing)
        QTest::addColumn<bool>("signsIn");
        QTest::newRow("auto-login with stored password") << true << "server" << true;
        QTest::newRow("auto-login without a password") << true << "" << false;
        QTest::newRow("remembered only") << false << "server" << false;
        // The settings point the account at a server its password was not
        // stored for (a changed setting, an imported backup).
        QTest::newRow("auto-login, password stored for another server") << true << "other server" << false;
        // Entries that name no server are never used.
        QTest::newRow("auto-login, password stored by an earlier build") << true << "earlier build" << false;
    }

    void autoLoginSignsInWithRememberedPassword()
    {
        QFETCH(bool, autoLogin);
        QFETCH(QString, storedUnder);
        QFETCH(bool, signsIn);
        // Rows that write a secret need the keyring set up by the test command; the row with
        // nothing stored writes no secret and runs anyway.
        if (!storedUnder.isEmpty() && !qEnvironmentVariableIsSet("ORVEL_PRIVATE_KEYRING"))
            QSKIP("needs the private keyring of the test command");

        QSettings settings;
        settings.setValue(QStringLiteral("login/remember"), true);
        settings.setValue(QStringLiteral("login/autoLogin"), autoLogin);
        settings.setValue(QStringLiteral("login/screenName"), QStringLiteral("Alice Example"));
        settings.sync();
        // The settings are written before the fixture exists, but the port is only known from the
        // fixture's server, so it is written afterwards.
        AppGraphFixture app;
        settings.setValue(QStringLiteral("server/port"), int(app.server.loginPort()));
        settings.setValue(QStringLiteral("server/host"), QStringLiteral("127.0.0.1"));
        settings.sync();
        // The account key the test expects for "Alice Example": lower case without the space.
        const QString account = QStringLiteral("aliceexample");
        // The "earlier build" row holds two keys, neither of which names a server.
        const QHash<QString, QStringList> keys{
            {QStringLiteral("server"), {SecretStore::loginPasswordKey(account, QStringLiteral("127.0.0.1"))}},
            {QStringLiteral("other server"), {SecretStore::loginPasswordKey(account, QStringLiteral("localhost"))}},
            {QStringLiteral("earlier build"),
             {SecretStore::legacyLastLoginPasswordKey(), SecretStore::legacyLoginPasswordKey(account)}},
        };
        {
            // Nothing left from an earlier row: every key goes, then the row's are written.
            SecretStore store;
            QSignalSpy removed(&store, &SecretStore::secretRemoved);
            QSignalSpy written(&store, &SecretStore::secretWritten);
            // Every removeSecret emits one secretRemoved, so the spy's count must reach the number
            // of calls before any write.
            int removals = 0;
            for (const QStringList& list : keys) {
                for (const QString& key : list) {
                    store.removeSecret(key);
                    ++removals;
                }
            }
            QTRY_COMPARE_WITH_TIMEOUT(removed.size(), removals, AppGraphFixture::TimeoutMs);
            // An empty storedUnder finds no entry, so value() returns an empty list and nothing is
            // written for that row.
            const QStringList rowKeys = keys.value(storedUnder);
            for (const QString& key : rowKeys)
                store.writeSecret(key, app.password);
            QTRY_COMPARE_WITH_TIMEOUT(written.size(), rowKeys.size(), AppGraphFixture::TimeoutMs);
            // Each secretWritten carries a success flag at index 1 and a message at index 2, which
            // is printed if the write failed.
            for (const QVariantList& args : std::as_const(written))
                QVERIFY2(args.at(1).toBool(), qPrintable(args.at(2).toString()));
        }
        // The login window reads its fields when it is built.
        app.rebuildGraph();
        app.start();
        if (signsIn) {
            QTRY_VERIFY_WITH_TIMEOUT(app.graph->mainWindow->isVisible(), AppGraphFixture::TimeoutMs);
            QCOMPARE(app.graph->oscarClient->screenName(), app.screenName);
        } else {
            // Waiting 500 ms gives a wrongly started auto-login time to reach the server.
            QTest::qWait(500);
            QVERIFY(!app.state.signInPending);
            QCOMPARE(app.graph->oscarClient->phase(), OscarClient::Phase::Disconnected);
            QVERIFY(app.graph->loginWindow->isVisible());
            // No login attempt reached the server the settings name.
            QVERIFY(app.server.receivedFrames(FakeOscarConnection::Role::Login).isEmpty());
            // In the "remembered only" row the password for this server is filled in without
            // signing in, so only the other rows must leave the field empty.
            if (storedUnder != QLatin1String("server")) {
                auto* password = app.graph->loginWindow->findChild<QLineEdit*>(QStringLiteral("password"));
                QVERIFY(password);
                QCOMPARE(password->text(), QString());
            }
        }
    }

    // The user points a remembered account at another server: the stored
    // password is not offered there, nothing signs in until the user types
    // it, and then it is stored for that server as well.
    // Signed in through the window as a person does: the password crosses
    // none of the connections, neither in clear nor in its roasted form.
    void passwordNeverCrossesTheWireFromTheWindow()
    {
        AppGraphFixture app;
        app.start();
        LoginWindow* login = app.graph->loginWindow.get();
        // Looks up a line edit of the login window by its object name.
        const auto field = [login](const char* name) { return login->findChild<QLineEdit*>(QLatin1String(name)); };
        field("screenName")->setText(app.screenName);
        // The password is typed key by key, as a person would enter it.
        QTest::keyClicks(field("password"), app.password);
        field("host")->setText(QStringLiteral("127.0.0.1"));
        field("port")->setText(QString::number(app.server.loginPort()));
        login->findChild<QPushButton*>(QStringLiteral("signIn"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(app.graph->oscarClient->isOnline(), AppGraphFixture::TimeoutMs);
        // Signing on a peer adds traffic on further connections, so the scan below covers more
        // than the login connection.
        QVERIFY(app.signOnPeer(QStringLiteral("bobtest")));
        QTest::qWait(300);

        const QByteArray password = app.password.toUtf8();
        const QByteArray roasted = OscarWire::roast(password);
        const QList<FakeOscarFrame> frames = app.server.receivedFrames();
        // More than 10 frames shows that a real session was recorded, so an empty scan cannot pass
        // by accident.
        QVERIFY(frames.size() > 10);
        for (const FakeOscarFrame& frame : frames) {
            QVERIFY2(!frame.bytes.contains(password), qPrintable(frame.bytes.toHex()));
            // A 6-byte prefix of the roasted password is enough to spot it anywhere in a frame; if
            // the roasted form is shorter, left() returns all of it.
            QVERIFY2(!frame.bytes.contains(roasted.left(6)), qPrintable(frame.bytes.toHex()));
        }
    }

    void storedPasswordNotSentToAnotherServer()
    {
        AppGraphFixture app;
        app.start();
        LoginWindow* login = app.graph->loginWindow.get();
        const auto field = [login](const char* name) { return login->findChild<QLineEdit*>(QLatin1String(name)); };
        field("screenName")->setText(app.screenName);
        field("password")->setText(app.password);
        field("host")->setText(QStringLiteral("127.0.0.1"));
        field("port")->setText(QString::number(app.server.loginPort()));
        login->findChild<QCheckBox*>(QStringLiteral("remember"))->setChecked(true);
        login->findChild<QPushButton*>(QStringLiteral("signIn"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(app.graph->oscarClient->isOnline(), AppGraphFixture::TimeoutMs);
        emit app.graph->mainWindow->settingsPage->logoutRequested();
        QTRY_VERIFY_WITH_TIMEOUT(login->isVisible(), AppGraphFixture::TimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(app.graph->oscarClient->phase(), OscarClient::Phase::Disconnected,
                                  AppGraphFixture::TimeoutMs);
        // After logout the remembered password is back in the field for the same server.
        QCOMPARE(field("password")->text(), app.password);
        app.server.clearReceived();

        // To the program "localhost" is another server, though the same fake
        // server answers there: a login sent to it would be recorded.
        field("host")->setText(QStringLiteral("localhost"));
        // Changing the host clears the password field, because the stored password belongs to the
        // other server.
        QCOMPARE(field("password")->text(), QString());
        // With the field empty the request is turned down at once: nothing is pending, and 300 ms
        // later no login frame has been recorded.
        login->requestSignIn();
        QVERIFY(!app.state.signInPending);
        QTest::qWait(300);
        QCOMPARE(app.graph->oscarClient->phase(), OscarClient::Phase::Disconnected);
        QVERIFY(app.server.receivedFrames(FakeOscarConnection::Role::Login).isEmpty());

        // Once the user types the password, signing in to localhost goes ahead.
        QTest::keyClicks(field("password"), app.password);
        login->requestSignIn();
        QTRY_VERIFY_WITH_TIMEOUT(app.graph->oscarClient->isOnline(), AppGraphFixture::TimeoutMs);
        QCOMPARE(app.graph->oscarClient->loginHost(), QStringLiteral("localhost"));
        QVERIFY(!app.server.receivedFrames(FakeOscarConnection::Role::Login).isEmpty());
        const QString account = LoginWindow::accountKey(app.screenName);
        QCOMPARE(app.graph->secrets->cachedSecret(SecretStore::loginPasswordKey(account, QStringLiteral("localhost"))),
                 std::optional(app.password));
        QCOMPARE(app.graph->secrets->cachedSecret(SecretStore::loginPasswordKey(account, QStringLiteral("127.0.0.1"))),
                 std::optional(app.password));
    }
};

// The test class is declared in this .cpp with Q_OBJECT, so its moc output is included after it.
ORVEL_TEST_MAIN(SignInRoutingTest)
#include "tst_signinrouting.moc"
