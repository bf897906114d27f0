#include "oscar/oscarclient.h"
#include "support/fakeoscarserver.h"
#include "support/oscarclienttestaccess.h"
#include "support/oscarsessionfixture.h"
#include "support/testenvironment.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
                                 "Server signed off the OSCAR session: the screen name signed on from another location.")});
        QVERIFY(!f.client.isReconnectPending());
        QVERIFY(!f.stages().join('\n').contains(QStringLiteral("NETWORK: reconnecting")));

        // A later sign-in is the user's own and reconnects as usual after a drop.
        QVERIFY(f.signInAndWait());
        f.server.closeAllConnections();
        QTRY_COMPARE(f.disconnectedSpy.count(), 2);
        QVERIFY(f.client.isReconnectPending());
        f.client.disconnectFromOscar();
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
