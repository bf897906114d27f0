#include "oscar/oscarclient.h"
#include "storage/secretstore.h"
#include "support/appgraphfixture.h"
#include "support/testenvironment.h"
#include "ui/loginwindow.h"
#include "ui/mainwindow.h"
#include "ui/settingspage.h"

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

// The sign-in flow of the whole program: login window, session, main window.
class SignInRoutingTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { QSettings().clear(); }

    void signInOpensMainWindowOnBuddyList()
    {
        AppGraphFixture app;
        app.start();
        QVERIFY(app.graph->loginWindow->isVisible());
        QVERIFY(app.signIn());
        QTRY_VERIFY(app.graph->mainWindow->isVisible());
        QVERIFY(!app.graph->loginWindow->isVisible());
        QCOMPARE(app.graph->mainWindow->currentSection(), MainWindow::Buddies);
        QVERIFY(!app.state.signInPending);
    }

    void failedSignInShowsErrorOnlyBeforeSignOn()
    {
        AppGraphFixture app;
        app.start();
        auto* error = app.graph->loginWindow->findChild<QLabel*>(QStringLiteral("error"));
        QVERIFY(error);
        app.requestSignIn(app.screenName, QStringLiteral("wrong password"));
        QTRY_VERIFY_WITH_TIMEOUT(!error->isHidden(), AppGraphFixture::TimeoutMs);
        QVERIFY(!error->text().isEmpty());
        QVERIFY(app.graph->loginWindow->isVisible());
        QVERIFY(!app.graph->mainWindow->isVisible());
        QVERIFY(!app.state.signInPending);

        QVERIFY(app.signIn());
        QTRY_VERIFY(app.graph->mainWindow->isVisible());
        QVERIFY(error->isHidden());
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
        app.requestSignIn(app.screenName, app.password);
        QVERIFY(app.state.signInPending);
        QCOMPARE(button->text(), QStringLiteral("Cancel"));
        app.requestSignIn(app.screenName, app.password);
        QVERIFY(!app.state.signInPending);
        QCOMPARE(app.graph->oscarClient->phase(), OscarClient::Phase::Disconnected);
        QVERIFY(button->text() != QStringLiteral("Cancel"));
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
        app.graph->oscarClient->setRateLimitRetryDelay(500);
        app.server.refuseNextLogins(0x001D, 1);
        auto* error = app.graph->loginWindow->findChild<QLabel*>(QStringLiteral("error"));
        auto* button = app.graph->loginWindow->findChild<QPushButton*>(QStringLiteral("signIn"));
        QVERIFY(error && button);
        app.requestSignIn(app.screenName, app.password);
        QTRY_VERIFY_WITH_TIMEOUT(!error->isHidden(), AppGraphFixture::TimeoutMs);
        QVERIFY(error->text().contains(QStringLiteral("The server limits how often an account may sign in; "
                                                      "trying again at ")));
        QVERIFY(app.state.signInPending);
        QCOMPARE(button->text(), QStringLiteral("Cancel"));
        QTRY_VERIFY_WITH_TIMEOUT(app.graph->mainWindow->isVisible(), AppGraphFixture::TimeoutMs);
        QVERIFY(!app.graph->loginWindow->isVisible());
        QVERIFY(!app.state.signInPending);
    }

    void cancellingARateLimitWaitStopsIt()
    {
        AppGraphFixture app;
        app.start();
        app.graph->oscarClient->setRateLimitRetryDelay(60000);
        app.server.refuseNextLogins(0x001D, 1);
        app.requestSignIn(app.screenName, app.password);
        QTRY_VERIFY_WITH_TIMEOUT(app.graph->oscarClient->isReconnectPending(), AppGraphFixture::TimeoutMs);
        app.requestSignIn(app.screenName, app.password); // the "Cancel" click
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
        app.dialogs->answerConfirm(allow);
        auto* error = app.graph->loginWindow->findChild<QLabel*>(QStringLiteral("error"));
        app.requestSignIn(app.screenName, app.password);
        QTRY_COMPARE_WITH_TIMEOUT(app.dialogs->titles(), QStringList{QStringLiteral("Old login only")},
                                  AppGraphFixture::TimeoutMs);
        QVERIFY(app.dialogs->questions.first().text.contains(
            QStringLiteral("127.0.0.1:%1 does not offer the secure login").arg(app.server.loginPort())));
        const QString entry = QStringLiteral("127.0.0.1:%1").arg(app.server.loginPort());
        if (!allow) {
            QTest::qWait(300);
            QVERIFY(!app.graph->mainWindow->isVisible());
            QVERIFY(error->text().contains(QStringLiteral("offers only the old login")));
            QVERIFY(!app.state.signInPending);
            QVERIFY(!QSettings().value(QStringLiteral("login/legacyLoginServers")).toStringList().contains(entry));
            QCOMPARE(app.graph->oscarClient->phase(), OscarClient::Phase::Disconnected);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(app.graph->mainWindow->isVisible(), AppGraphFixture::TimeoutMs);
        QCOMPARE(QSettings().value(QStringLiteral("login/legacyLoginServers")).toStringList(), QStringList{entry});

        // The next sign-in to that server uses the legacy login without asking.
        emit app.graph->mainWindow->settingsPage->logoutRequested();
        app.server.clearReceived();
        QVERIFY(app.signIn());
        QCOMPARE(app.dialogs->titles().size(), 1);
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
        main->showSection(MainWindow::Settings);
        const QPoint place = main->pos() + QPoint(7, 5);
        main->move(place);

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
        QTest::addColumn<bool>("passwordStored");
        QTest::addColumn<bool>("signsIn");
        QTest::newRow("auto-login with stored password") << true << true << true;
        QTest::newRow("auto-login without a password") << true << false << false;
        QTest::newRow("remembered only") << false << true << false;
    }

    void autoLoginSignsInWithRememberedPassword()
    {
        QFETCH(bool, autoLogin);
        QFETCH(bool, passwordStored);
        QFETCH(bool, signsIn);
        if (passwordStored && !qEnvironmentVariableIsSet("ORVEL_PRIVATE_KEYRING"))
            QSKIP("needs the private keyring of the test command");

        QSettings settings;
        settings.setValue(QStringLiteral("login/remember"), true);
        settings.setValue(QStringLiteral("login/autoLogin"), autoLogin);
        settings.setValue(QStringLiteral("login/screenName"), QStringLiteral("Alice Example"));
        settings.sync();
        AppGraphFixture app;
        settings.setValue(QStringLiteral("server/port"), int(app.server.loginPort()));
        settings.setValue(QStringLiteral("server/host"), QStringLiteral("127.0.0.1"));
        settings.sync();
        {
            SecretStore store;
            QSignalSpy done(&store, passwordStored ? &SecretStore::secretWritten : &SecretStore::secretRemoved);
            if (passwordStored)
                store.writeSecret(SecretStore::lastLoginPasswordKey(), app.password);
            else
                store.removeSecret(SecretStore::lastLoginPasswordKey());
            QVERIFY(done.wait(AppGraphFixture::TimeoutMs));
        }
        // The login window reads its fields when it is built.
        app.rebuildGraph();
        app.start();
        if (signsIn) {
            QTRY_VERIFY_WITH_TIMEOUT(app.graph->mainWindow->isVisible(), AppGraphFixture::TimeoutMs);
            QCOMPARE(app.graph->oscarClient->screenName(), app.screenName);
        } else {
            QTest::qWait(500);
            QVERIFY(!app.state.signInPending);
            QCOMPARE(app.graph->oscarClient->phase(), OscarClient::Phase::Disconnected);
            QVERIFY(app.graph->loginWindow->isVisible());
        }
    }
};

ORVEL_TEST_MAIN(SignInRoutingTest)
#include "tst_signinrouting.moc"
