#include "oscar/oscarclient.h"
#include "support/fakeoscarserver.h"
#include "support/oscarclienttestaccess.h"
#include "support/oscarsessionfixture.h"
#include "support/testenvironment.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {
using Fixture = OscarSessionFixture;
const QString AutoReconnectKey = QStringLiteral("preferences/autoReconnect");
const QString ReconnectDelayKey = QStringLiteral("preferences/reconnectDelay");

// A loopback listener whose accept queue is full: the kernel drops further
// connection requests, so a connect to it neither succeeds nor fails.
class FullBacklogListener
{
public:
    FullBacklogListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_fd, 0) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // Fill the queue; the first filler that does not connect shows it is full.
        for (int i = 0; i < 8; ++i) {
            auto filler = std::make_unique<QTcpSocket>();
            filler->connectToHost(QHostAddress::LocalHost, m_port);
            const bool accepted = filler->waitForConnected(300);
            m_fillers.push_back(std::move(filler));
            if (!accepted) {
                m_full = true;
                break;
            }
        }
    }
    ~FullBacklogListener()
    {
        m_fillers.clear();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isFull() const { return m_full; }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    bool m_full = false;
    std::vector<std::unique_ptr<QTcpSocket>> m_fillers;
};
}

class TestOscarReconnect : public QObject
{
    Q_OBJECT

private slots:
    void init() { QSettings().clear(); }

    void computesReconnectDelays_data()
    {
        QTest::addColumn<int>("setting");
        QTest::addColumn<QList<int>>("delays"); // attempts 1, 2, ...
        QTest::newRow("default 5") << 5 << QList<int>{5, 10, 15, 20, 25, 30, 30, 30};
        QTest::newRow("15") << 15 << QList<int>{15, 30, 45, 60, 60, 60, 60};
        QTest::newRow("below the minimum") << 1 << QList<int>{2, 4, 6, 8, 10, 12, 12};
        QTest::newRow("zero") << 0 << QList<int>{2, 4};
        QTest::newRow("negative") << -5 << QList<int>{2, 4};
        QTest::newRow("above the maximum") << 100 << QList<int>{60, 60};
        QTest::newRow("30") << 30 << QList<int>{30, 60, 60};
    }
    void computesReconnectDelays()
    {
        QFETCH(int, setting);
        QFETCH(QList<int>, delays);
        QList<int> actual;
        for (int attempt = 1; attempt <= delays.size(); ++attempt)
            actual.append(OscarClient::reconnectDelaySeconds(setting, attempt));
        QCOMPARE(actual, delays);
    }

    void reconnectsAfterADroppedSession()
    {
        QSettings().setValue(ReconnectDelayKey, 1); // clamped to the 2-second minimum
        Fixture f;
        QVERIFY(f.signInAndWait());
        QCOMPARE(OscarClientTestAccess::heartbeatTimer(f.client).isActive(), true);
        QCOMPARE(OscarClientTestAccess::heartbeatTimer(f.client).interval(), 30000);

        QElapsedTimer timer;
        timer.start();
        f.server.closeAllConnections();
        QTRY_COMPARE(f.disconnectedSpy.count(), 1);
        QVERIFY(f.hasStage(QStringLiteral("NETWORK: reconnecting in 2 second(s)")));
        QCOMPARE(f.client.reconnectAttempts(), 1);
        QVERIFY(!OscarClientTestAccess::heartbeatTimer(f.client).isActive());
        QVERIFY(f.errors().first().startsWith(QStringLiteral("Network error (1): ")));

        QTRY_COMPARE_WITH_TIMEOUT(f.connectedSpy.count(), 2, 2000 + Fixture::SignOnTimeoutMs);
        QVERIFY2(timer.elapsed() >= 1900, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(f.hasStage(QStringLiteral("NETWORK: reconnect attempt 1")));
        QCOMPARE(f.client.reconnectAttempts(), 0);
        QTRY_VERIFY(f.server.session(f.screenName));
    }

    // Deployed servers end a session whose screen name signed on elsewhere
    // with reason 0x0001; reconnecting would evict that other session.
    void staysSignedOffWhenSignedOnElsewhere()
    {
        Fixture f;
        QVERIFY(f.signInAndWait());
        f.server.session(f.screenName)->sendFlap(4, OscarWriter().tlv(0x0009, OscarWriter().u16(0x0001).data()).data());
        QTRY_COMPARE(f.disconnectedSpy.count(), 1);
        QCOMPARE(f.errors(), QStringList{QStringLiteral(
                                 "Signed off by the server: this account signed on from another location.")});
        QVERIFY(!f.client.isReconnectPending());
        QVERIFY(!f.stages().join('\n').contains(QStringLiteral("NETWORK: reconnecting")));

        // A later sign-in is the user's own and reconnects as usual after a drop.
        QVERIFY(f.signInAndWait());
        f.server.closeAllConnections();
        QTRY_COMPARE(f.disconnectedSpy.count(), 2);
        QVERIFY(f.client.isReconnectPending());
        f.client.disconnectFromOscar();
    }

    // A server that shuts down or restarts signs every session off with an
    // empty frame; that and any other reason but a sign-on elsewhere bring
    // the session back as a lost connection does.
    void reconnectsAfterAnUnexplainedSignOff_data()
    {
        QTest::addColumn<QByteArray>("payload"); // null: the server's shutdown
        QTest::addColumn<QString>("error");
        QTest::newRow("server shutdown") << QByteArray() << QStringLiteral("Server signed off the OSCAR session.");
        QTest::newRow("other reason") << OscarWriter().tlvU16(0x0009, 0x0002).data()
                                      << QStringLiteral("Signed off by the server (0x0002).");
        QTest::newRow("reason of another size") << OscarWriter().tlv(0x0009, QByteArray::fromHex("000001")).data()
                                                << QStringLiteral("Server signed off the OSCAR session.");
    }
    void reconnectsAfterAnUnexplainedSignOff()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, error);
        QSettings().setValue(ReconnectDelayKey, 2);
        Fixture f;
        QVERIFY(f.signInAndWait());
        if (payload.isNull())
            f.server.signOffAllSessions();
        else
            f.server.session(f.screenName)->sendFlap(4, payload);
        QTRY_COMPARE(f.disconnectedSpy.count(), 1);
        QCOMPARE(f.errors(), QStringList{error});
        QVERIFY(f.client.isReconnectPending());
        QVERIFY(f.hasStage(QStringLiteral("NETWORK: reconnecting in 2 second(s)")));
        QTRY_COMPARE_WITH_TIMEOUT(f.connectedSpy.count(), 2, 2000 + Fixture::SignOnTimeoutMs);
        QTRY_VERIFY(f.server.session(f.screenName));
        QCOMPARE(f.errorSpy.count(), 1);
    }

    // A server restarted twice within a minute (an administrator after a
    // configuration change, a supervisor after a crash) signs the session
    // off each time with the same empty frame another copy of the account
    // would cause; the first reconnect attempt then finds it down. The
    // session comes back after each restart.
    void staysWithAServerRestartedTwice()
    {
        QSettings().setValue(ReconnectDelayKey, 2);
        Fixture f;
        f.server.setKnowsMultipleConnections(false);
        QVERIFY(f.signInAndWait());
        for (int restart = 1; restart <= 2; ++restart) {
            // Down for longer than the first attempt waits.
            f.server.restart(2500);
            QTRY_COMPARE(f.disconnectedSpy.count(), restart);
            QVERIFY(f.client.isReconnectPending());
            QTRY_COMPARE_WITH_TIMEOUT(f.connectedSpy.count(), restart + 1, 6000 + Fixture::SignOnTimeoutMs);
            QTRY_VERIFY(f.server.session(f.screenName));
        }
        const QStringList errors = f.errors();
        QCOMPARE(errors.count(QStringLiteral("Server signed off the OSCAR session.")), 2);
        QVERIFY(!errors.join(QLatin1Char('\n')).contains(QStringLiteral("in use elsewhere")));
        f.client.disconnectFromOscar();
    }

    // Two copies of the program on one account of a server that signs every
    // session off without a reason: each reconnect takes the account from
    // the other. The copy signed off right after its own reconnect three
    // times in a row stops, says why and leaves the account to the other.
    void endsTheReconnectWarOnAServerWithoutReasons()
    {
        QSettings().setValue(ReconnectDelayKey, 2);
        Fixture f;
        f.server.setKnowsMultipleConnections(false);
        QVERIFY(f.signInAndWait());
        OscarClient other;
        QSignalSpy otherErrors(&other, &OscarClient::errorOccurred);
        QSignalSpy otherConnected(&other, &OscarClient::connected);
        other.connectToOscar(f.screenName, f.password, QStringLiteral("127.0.0.1"), f.loginPort);
        const QString inUse = QStringLiteral("Signed off by the server right after reconnecting, 3 times in a row: "
                                             "this account may be in use elsewhere.");
        const QString signedOff = QStringLiteral("Server signed off the OSCAR session.");
        auto count = [](const QSignalSpy& spy, const QString& text) {
            return std::count_if(spy.cbegin(), spy.cend(),
                                 [&](const QList<QVariant>& args) { return args.at(0).toString() == text; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(count(f.errorSpy, inUse) + count(otherErrors, inUse) > 0,
                                 8 * (2000 + Fixture::SignOnTimeoutMs));
        // The first copy was taken first: its first session was the user's
        // own, then three re-established ones were taken in a row.
        QCOMPARE(count(f.errorSpy, inUse), 1);
        QCOMPARE(count(f.errorSpy, signedOff), 3);
        QCOMPARE(f.errors().last(), inUse);
        QVERIFY(!f.client.isReconnectPending());
        QVERIFY(!f.client.isOnline());
        // No more rounds: the other copy keeps the account.
        const qsizetype rounds = otherConnected.count();
        QTest::qWait(3000);
        QCOMPARE(otherConnected.count(), rounds);
        QCOMPARE(count(otherErrors, inUse), 0);
        QVERIFY(other.isOnline());
        QCOMPARE(f.server.sessions().size(), 1);

        // The user's own reconnect takes the account back, and a restart
        // after that is not held against it.
        other.disconnectFromOscar();
        f.client.reconnectNow();
        QTRY_COMPARE_WITH_TIMEOUT(f.client.isOnline(), true, Fixture::SignOnTimeoutMs);
        QTRY_VERIFY(f.server.session(f.screenName));
        f.server.signOffAllSessions();
        QTRY_VERIFY(!f.client.isOnline());
        QVERIFY(f.client.isReconnectPending());
        f.client.disconnectFromOscar();
    }

    // Servers tear a session down by its screen name, some time after it
    // signed off. Signing out and straight back in must not let that
    // teardown take the new session with it: the new sign-in waits for the
    // server to end the old session, and a server that never says so costs
    // a few seconds, not the sign-in.
    void signsInAgainAfterTheOldSessionEnded_data()
    {
        QTest::addColumn<int>("teardownMs");
        QTest::newRow("server ends the session late") << 400;
        QTest::newRow("server ends it at once") << 0;
        QTest::newRow("server never confirms") << -1;
    }
    void signsInAgainAfterTheOldSessionEnded()
    {
        QFETCH(int, teardownMs);
        Fixture f;
        f.server.setSessionTeardown(teardownMs);
        for (int round = 1; round <= 2; ++round) {
            QVERIFY(f.signInAndWait());
            f.client.disconnectFromOscar();
            f.signIn();
            QVERIFY(f.client.isSigningOn());
            QTRY_COMPARE_WITH_TIMEOUT(f.connectedSpy.count(), 2 * round, 4000 + Fixture::SignOnTimeoutMs);
            // Past the old session's teardown.
            QTest::qWait(std::max(teardownMs, 0) + 300);
            QVERIFY2(f.server.session(f.screenName), qPrintable(QString::number(round)));
            QCOMPARE(f.server.lostSessions(), 0);
            f.client.disconnectFromOscar();
            QTRY_VERIFY_WITH_TIMEOUT(!f.server.session(f.screenName), 4000);
        }
        QCOMPARE(f.disconnectedSpy.count(), 0);
        QCOMPARE(f.errors(), QStringList());
    }

    // A refusal for the server's sign-in rate limit is not a wrong password:
    // the sign-in the user asked for stands, the client says when it tries
    // again, waits longer after each refusal, and then signs in, whether or
    // not the session was ever online.
    void retriesAfterTheSignInRateLimit_data()
    {
        QTest::addColumn<bool>("everOnline");
        QTest::newRow("first sign-in") << false;
        QTest::newRow("after a session") << true;
    }
    void retriesAfterTheSignInRateLimit()
    {
        QFETCH(bool, everOnline);
        Fixture f;
        f.client.setRateLimitRetryDelay(400);
        if (everOnline)
            QVERIFY(f.signInAndWait());
        const qsizetype online = f.connectedSpy.count();
        f.server.refuseNextLogins(0x001D, 2);
        f.signIn();
        QTRY_COMPARE(f.errorSpy.count(), 1);
        const QRegularExpression text(QStringLiteral(
            "^OSCAR login rejected \\(0x001d\\): login rate limit exceeded\\. The server limits how often an "
            "account may sign in; trying again at \\d\\d:\\d\\d:\\d\\d\\.$"));
        QVERIFY2(text.match(f.errors().first()).hasMatch(), qPrintable(f.errors().first()));
        QVERIFY(f.client.isReconnectPending());
        QCOMPARE(OscarClientTestAccess::reconnectTimer(f.client).interval(), 400);
        QCOMPARE(f.client.retryNotice(), f.errors().first());
        QVERIFY(f.hasStage(QStringLiteral("NETWORK: sign-in rate limited; retrying in 1 second(s)")));

        // Refused again: a longer wait.
        QTRY_COMPARE_WITH_TIMEOUT(f.errorSpy.count(), 2, 5000);
        QVERIFY(text.match(f.errors().last()).hasMatch());
        QCOMPARE(OscarClientTestAccess::reconnectTimer(f.client).interval(), 800);
        QVERIFY(f.hasStage(QStringLiteral("NETWORK: sign-in retry 1 after the rate limit")));

        QTRY_COMPARE_WITH_TIMEOUT(f.connectedSpy.count(), online + 1, 2000 + Fixture::SignOnTimeoutMs);
        QCOMPARE(f.errorSpy.count(), 2);
        QCOMPARE(f.disconnectedSpy.count(), 0);
        QVERIFY(f.client.retryNotice().isEmpty());

        // A sign-on starts the count again.
        f.server.refuseNextLogins(0x001D, 1);
        f.signIn();
        QTRY_COMPARE(f.errorSpy.count(), 3);
        QCOMPARE(OscarClientTestAccess::reconnectTimer(f.client).interval(), 400);
        // Signing out ends the wait.
        f.client.disconnectFromOscar();
        QVERIFY(!f.client.isReconnectPending());
        QVERIFY(f.client.retryNotice().isEmpty());
    }

    // The user's own reconnect during the wait is made at once; refused
    // again, it says the same and waits longer.
    void reconnectNowDuringTheRateLimitSaysTheSame()
    {
        Fixture f;
        f.client.setRateLimitRetryDelay(60000);
        f.server.refuseNextLogins(0x001D, 2);
        f.signIn();
        QTRY_COMPARE(f.errorSpy.count(), 1);
        QCOMPARE(OscarClientTestAccess::reconnectTimer(f.client).interval(), 60000);
        f.client.reconnectNow();
        QTRY_COMPARE(f.errorSpy.count(), 2);
        const QString prefix = QStringLiteral("OSCAR login rejected (0x001d): login rate limit exceeded. The server "
                                              "limits how often an account may sign in; trying again at ");
        QVERIFY(f.errors().at(0).startsWith(prefix));
        QVERIFY(f.errors().at(1).startsWith(prefix));
        QCOMPARE(OscarClientTestAccess::reconnectTimer(f.client).interval(), 120000);
        QCOMPARE(f.server.refusalsLeft(), 0);
        f.client.reconnectNow();
        QTRY_COMPARE_WITH_TIMEOUT(f.connectedSpy.count(), 1, Fixture::SignOnTimeoutMs);
        QVERIFY(!f.client.isReconnectPending());
    }

    // Other refusals stop as before, also right after a rate-limit wait.
    void stopsOnAWrongPasswordAfterTheRateLimit()
    {
        Fixture f;
        f.client.setRateLimitRetryDelay(300);
        f.server.refuseNextLogins(0x001D, 1);
        f.client.connectToOscar(f.screenName, QStringLiteral("wrong"), QStringLiteral("127.0.0.1"), f.loginPort);
        QTRY_COMPARE_WITH_TIMEOUT(f.errorSpy.count(), 2, 5000);
        QCOMPARE(f.errors().last(),
                 QStringLiteral("OSCAR login rejected (0x0004): incorrect screen name or password"));
        QTest::qWait(600);
        QVERIFY(!f.client.isReconnectPending());
        QCOMPARE(f.errorSpy.count(), 2);
        QCOMPARE(f.client.phase(), OscarClient::Phase::Disconnected);
    }

    // A refused reconnect counts as another failure and waits longer.
    void growsTheDelayWhenReconnectsFail()
    {
        QSettings().setValue(ReconnectDelayKey, 2);
        Fixture f;
        QVERIFY(f.signInAndWait());
        f.server.stopListening();
        f.server.closeAllConnections();
        QTRY_VERIFY(f.hasStage(QStringLiteral("NETWORK: reconnecting in 2 second(s)")));
        QTRY_VERIFY_WITH_TIMEOUT(f.hasStage(QStringLiteral("NETWORK: reconnecting in 4 second(s)")), 4000);
        QCOMPARE(f.client.reconnectAttempts(), 2);
        QCOMPARE(f.client.phase(), OscarClient::Phase::Disconnected);
        QVERIFY(f.errors().contains(QStringLiteral("Network error (0): Connection refused")));
        // Only the dropped session was lost; a failed connect is not a session.
        QCOMPARE(f.disconnectedSpy.count(), 1);
        f.client.disconnectFromOscar();
        QVERIFY(!OscarClientTestAccess::reconnectTimer(f.client).isActive());
    }

    void staysDownWhenAutoReconnectIsOff()
    {
        QSettings().setValue(AutoReconnectKey, false);
        Fixture f;
        QVERIFY(f.signInAndWait());
        QTest::qWait(100);
        const QString stage = f.client.stage();
        f.server.closeAllConnections();
        QTRY_COMPARE(f.disconnectedSpy.count(), 1);
        QCOMPARE(f.client.stage(), stage);
        QVERIFY(!OscarClientTestAccess::reconnectTimer(f.client).isActive());
        QCOMPARE(f.client.reconnectAttempts(), 0);
    }

    void neverRetriesBeforeTheFirstSignIn()
    {
        QSettings().setValue(ReconnectDelayKey, 2);
        Fixture f;
        f.server.setFault(FakeOscarServer::FaultPoint::BosHello, FakeOscarServer::FaultAction::Close);
        f.signIn();
        QTRY_COMPARE(f.disconnectedSpy.count(), 1);
        QCOMPARE(f.client.phase(), OscarClient::Phase::Disconnected);
        QVERIFY(!OscarClientTestAccess::reconnectTimer(f.client).isActive());
        QVERIFY(!f.stages().join('\n').contains(QStringLiteral("NETWORK: reconnecting")));
    }

    void sendsKeepAlivesWhileOnline()
    {
        Fixture f;
        QVERIFY(f.signInAndWait());
        QTest::qWait(100);
        f.server.clearReceived();
        OscarClientTestAccess::heartbeat(f.client);
        QTRY_COMPARE(f.server.receivedFrames().size(), 1);
        QCOMPARE(f.server.receivedFrames().at(0).channel, quint8(5));
        QVERIFY(f.server.receivedFrames().at(0).payload.isEmpty());
        QCOMPARE(f.client.stage(), QStringLiteral("NETWORK: heartbeat sent"));
    }

    // A server that accepts the connection and then stays silent in any step
    // of the sign-on ends the attempt like a connect that never completes.
    void timesOutASilentSignOnStep_data()
    {
        QTest::addColumn<FakeOscarServer::FaultPoint>("point");
        QTest::addColumn<bool>("onBos");
        QTest::addColumn<QString>("awaited");
        QTest::newRow("login signon") << FakeOscarServer::FaultPoint::LoginHello << false
                                      << QStringLiteral("login FLAP signon");
        QTest::newRow("login reply") << FakeOscarServer::FaultPoint::LoginReply << false
                                     << QStringLiteral("authorization cookie");
        QTest::newRow("BOS signon") << FakeOscarServer::FaultPoint::BosHello << true
                                    << QStringLiteral("BOS FLAP signon");
        QTest::newRow("host online") << FakeOscarServer::FaultPoint::HostOnline << true
                                     << QStringLiteral("host services");
    }
    void timesOutASilentSignOnStep()
    {
        QFETCH(FakeOscarServer::FaultPoint, point);
        QFETCH(bool, onBos);
        QFETCH(QString, awaited);
        Fixture f;
        QCOMPARE(f.client.signOnStepTimeout(), 30000);
        f.client.setSignOnStepTimeout(300);
        f.server.setFault(point, FakeOscarServer::FaultAction::Withhold);
        f.signIn();
        QTRY_COMPARE_WITH_TIMEOUT(f.errorSpy.count(), 1, 10000);
        QCOMPARE(f.errors().first(),
                 QStringLiteral("OSCAR sign-on at 127.0.0.1:%1 timed out after 0.3 seconds waiting for %2.")
                     .arg(onBos ? f.bosPort : f.loginPort)
                     .arg(awaited));
        QCOMPARE(f.client.phase(), OscarClient::Phase::Disconnected);
        QCOMPARE(f.disconnectedSpy.count(), 0);
        QVERIFY(!OscarClientTestAccess::signOnStepTimer(f.client).isActive());
        // Never online yet, so nothing is retried; the server sees the connection go.
        QVERIFY(!OscarClientTestAccess::reconnectTimer(f.client).isActive());
        QTRY_VERIFY(std::none_of(f.server.connections().cbegin(), f.server.connections().cend(),
                                 [](const FakeOscarConnection* c) { return c->isOpen(); }));
        QTest::qWait(400);
        QCOMPARE(f.errorSpy.count(), 1);
    }

    // Each step has the whole time limit: slow answers that together take
    // longer than one limit still sign on, and online stops the timer.
    void givesEachSignOnStepItsOwnTimeLimit()
    {
        Fixture f;
        f.client.setSignOnStepTimeout(3000);
        for (const auto point : {FakeOscarServer::FaultPoint::LoginReply, FakeOscarServer::FaultPoint::BosHello,
                                 FakeOscarServer::FaultPoint::HostOnline})
            f.server.setFault(point, FakeOscarServer::FaultAction::Delay, 1500);
        f.signIn();
        QTRY_COMPARE_WITH_TIMEOUT(f.connectedSpy.count(), 1, 15000);
        QCOMPARE(f.errorSpy.count(), 0);
        QVERIFY(!OscarClientTestAccess::signOnStepTimer(f.client).isActive());
    }

    // After a first sign-in, a reconnect that stalls in the sign-on counts as
    // another failed attempt and waits longer, on either connection.
    void retriesAfterATimedOutReconnect_data()
    {
        QTest::addColumn<FakeOscarServer::FaultPoint>("point");
        QTest::addColumn<bool>("onBos");
        QTest::addColumn<QString>("awaited");
        QTest::newRow("login connection") << FakeOscarServer::FaultPoint::LoginReply << false
                                          << QStringLiteral("authorization cookie");
        QTest::newRow("BOS connection") << FakeOscarServer::FaultPoint::HostOnline << true
                                        << QStringLiteral("host services");
    }
    void retriesAfterATimedOutReconnect()
    {
        QFETCH(FakeOscarServer::FaultPoint, point);
        QFETCH(bool, onBos);
        QFETCH(QString, awaited);
        QSettings().setValue(ReconnectDelayKey, 2);
        Fixture f;
        f.client.setSignOnStepTimeout(300);
        QVERIFY(f.signInAndWait());
        f.server.setFault(point, FakeOscarServer::FaultAction::Withhold);
        f.server.closeAllConnections();
        QTRY_VERIFY(f.hasStage(QStringLiteral("NETWORK: reconnecting in 2 second(s)")));
        QTRY_VERIFY_WITH_TIMEOUT(f.hasStage(QStringLiteral("NETWORK: reconnecting in 4 second(s)")), 10000);
        QCOMPARE(f.client.reconnectAttempts(), 2);
        QCOMPARE(f.client.phase(), OscarClient::Phase::Disconnected);
        QCOMPARE(f.errors().last(),
                 QStringLiteral("OSCAR sign-on at 127.0.0.1:%1 timed out after 0.3 seconds waiting for %2.")
                     .arg(onBos ? f.bosPort : f.loginPort)
                     .arg(awaited));
        // Only the dropped session counts as lost.
        QCOMPARE(f.disconnectedSpy.count(), 1);
        f.client.disconnectFromOscar();
        QVERIFY(!OscarClientTestAccess::reconnectTimer(f.client).isActive());
    }

    // The connect timer covers the TCP connect only. After a first sign-in the
    // timeout counts as a failure for the reconnect rule.
    void timesOutAHangingConnect()
    {
        FullBacklogListener hanging;
        if (!hanging.isFull())
            QSKIP("the kernel accepted every connection; no hanging connect to test");
        Fixture f;
        QVERIFY(f.signInAndWait());
        f.client.connectToOscar(f.screenName, f.password, QStringLiteral("127.0.0.1"), hanging.port());
        QTest::qWait(9000);
        QCOMPARE(f.errorSpy.count(), 0);
        QCOMPARE(f.client.phase(), OscarClient::Phase::LoginConnecting);
        QTRY_COMPARE_WITH_TIMEOUT(f.errorSpy.count(), 1, 3000);
        QCOMPARE(f.errors().first(),
                 QStringLiteral("TCP connection to 127.0.0.1:%1 timed out after 10 seconds (socket state 2).")
                     .arg(hanging.port()));
        QCOMPARE(f.client.phase(), OscarClient::Phase::Disconnected);
        QVERIFY(f.hasStage(QStringLiteral("NETWORK: reconnecting in 5 second(s)")));
        QCOMPARE(f.disconnectedSpy.count(), 0);
        f.client.disconnectFromOscar();
    }
};

ORVEL_TEST_MAIN(TestOscarReconnect)
#include "tst_oscarreconnect.moc"
