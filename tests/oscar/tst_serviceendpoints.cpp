/*
 * Checks how OscarClient handles service redirects, in three parts. parseServiceEndpoint turns a
 * reply's TLVs into a family, host, port and cookie. The blocking requestServiceEndpoint is run
 * against the fake server from OscarPeers, both alone and with a second request started while the
 * first waits. The asynchronous form hands back an id and reports through serviceEndpointReady.
 * Each live test signs Alice on, sets up FakeOscarRedirects and the fake chat rooms, and then
 * checks both the endpoint it got and the SNACs the client sent.
 */
#include "oscar/oscarclient.h"
#include "support/capturefiles.h"
#include "support/fakeoscarchat.h"
#include "support/fakeoscarprotocol.h"
#include "support/oscarpeers.h"
#include "support/testenvironment.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

// Service redirects: parsing the reply, the blocking request with its
// request-id matching and time-out, and the non-blocking form.
class ServiceEndpointsTest : public QObject
{
    Q_OBJECT

private:
    static const inline QString Alice = QStringLiteral("Alice Example");

    // Builds a reply body with TLV 0x0005 holding the address text, 0x0006 a six-byte cookie and
    // 0x000D the family bytes (two by default). The fixed cookie is why every row built here
    // expects cookieSize 6.
    static QByteArray redirect(const QByteArray& address, const QByteArray& family = QByteArray::fromHex("000d"))
    {
        QByteArray data;
        OscarClient::appendTlv(data, 0x0005, address);
        OscarClient::appendTlv(data, 0x0006, QByteArray("cookie"));
        OscarClient::appendTlv(data, 0x000D, family);
        return data;
    }

private slots:
    void parsesEndpoints_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("family");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("cookieSize");

        // Captured rows come from recorded SNAC data, so their 256-byte cookies are whatever those
        // captures hold.
        QTest::newRow("captured chat nav") << CaptureFiles::snacData("s2c-0001-0005-redirect-chatnav") << 0x000D
                                           << "127.0.0.1" << 5193 << 256;
        QTest::newRow("captured chat") << CaptureFiles::snacData("s2c-0001-0005-redirect-chat") << 0x000E
                                       << "127.0.0.1" << 5192 << 256;
        QTest::newRow("host alone") << redirect("chat.example") << 0x000D << "chat.example" << 5190 << 6;
        QTest::newRow("host and port") << redirect("chat.example:5191") << 0x000D << "chat.example" << 5191 << 6;
        QTest::newRow("blanks trimmed") << redirect("  10.0.0.2:6000 ") << 0x000D << "10.0.0.2" << 6000 << 6;
        // The fallback rules: a leading colon keeps the whole text as the host, and a port that is
        // zero, not a number or above 65535 becomes 5190 while the host before the colon is kept.
        // For example, "h:70000" gives host "h" and port 5190.
        QTest::newRow("colon first") << redirect(":5191") << 0x000D << ":5191" << 5190 << 6;
        QTest::newRow("port zero") << redirect("h:0") << 0x000D << "h" << 5190 << 6;
        QTest::newRow("port letters") << redirect("h:abc") << 0x000D << "h" << 5190 << 6;
        QTest::newRow("port too large") << redirect("h:70000") << 0x000D << "h" << 5190 << 6;
        // A one-byte family value is not read as a family and gives 0. The same row shows that
        // port 1 is accepted.
        QTest::newRow("short family") << redirect("h:1", QByteArray(1, '\x0e')) << 0 << "h" << 1 << 6;
        QTest::newRow("no address") << redirect("") << 0x000D << "" << 5190 << 6;
        // Empty data yields the default endpoint: family 0, empty host, port 5190 and no cookie.
        // The time-out test expects this same default.
        QTest::newRow("empty data") << QByteArray() << 0 << "" << 5190 << 0;
    }

    void parsesEndpoints()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, family);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(int, cookieSize);
        OscarClient client;
        const OscarServiceEndpoint endpoint = client.parseServiceEndpoint(data);
        QCOMPARE(int(endpoint.serviceFamily), family);
        QCOMPARE(endpoint.host, host);
        QCOMPARE(int(endpoint.port), port);
        QCOMPARE(int(endpoint.cookie.size()), cookieSize);
    }

    void requestsEndpointAndWaits()
    {
        OscarPeers peers;
        OscarClient* alice = peers.signOn(Alice);
        QVERIFY(alice);
        FakeOscarRedirects::of(peers.server)->setEndpoint(0x000E, QStringLiteral("127.0.0.1:5192"));
        // The server drops sessions that ask for a room it does not have.
        QCOMPARE(FakeOscarChatRooms::of(peers.server)->createRoom(4, QStringLiteral("Test Room")),
                 QStringLiteral("4-0-Test Room"));
        // These room bytes go out as the request's extra data.
        const QByteArray room = QByteArray::fromHex("00040d342d302d5465737420526f6f6d0000");

        const OscarServiceEndpoint endpoint = alice->requestServiceEndpoint(0x000E, room, 5000);
        QCOMPARE(endpoint.serviceFamily, quint16(0x000E));
        QCOMPARE(endpoint.host, QStringLiteral("127.0.0.1"));
        QCOMPARE(endpoint.port, quint16(5192));
        QCOMPARE(endpoint.cookie.size(), 256);

        // Exactly one request SNAC (0x0001/0x0004) was sent. Its body is the two-byte family
        // followed by TLV 0x0001 wrapping the room bytes.
        const QList<OscarSnac> sent = peers.snacsFrom(Alice, 0x0001, 0x0004);
        QCOMPARE(sent.size(), 1);
        QByteArray expected = QByteArray::fromHex("000e");
        OscarClient::appendTlv(expected, 0x0001, room);
        QCOMPARE(sent.first().data, expected);
        // The fake server remembers which cookie it granted for which request, so looking up this
        // cookie ties the endpoint back to the family and extra data that were asked for.
        const FakeOscarRedirects::Grant grant = FakeOscarRedirects::of(peers.server)->grant(endpoint.cookie);
        QCOMPARE(grant.family, quint16(0x000E));
        QCOMPARE(grant.extra, room);

        // Without extra data the request is the family alone.
        const OscarServiceEndpoint nav = alice->requestServiceEndpoint(0x000D, {}, 5000);
        // No endpoint was configured for 0x000D here, and the reply carries the fake server's BOS
        // port.
        QCOMPARE(nav.port, peers.server.bosPort());
        QCOMPARE(peers.snacsFrom(Alice, 0x0001, 0x0004).last().data, QByteArray::fromHex("000d"));
    }

    void concurrentRequestsGetTheirOwnReplies()
    {
        OscarPeers peers;
        OscarClient* alice = peers.signOn(Alice);
        QVERIFY(alice);
        FakeOscarRedirects* redirects = FakeOscarRedirects::of(peers.server);
        redirects->setEndpoint(0x000D, QStringLiteral("127.0.0.1:5193"));
        redirects->setEndpoint(0x000E, QStringLiteral("127.0.0.1:5192"));
        // The outer request's answer arrives while the inner one still waits.
        redirects->setReplyDelay(0x000E, 300);
        FakeOscarChatRooms::of(peers.server)->createRoom(4, QStringLiteral("Test Room"));
        const QByteArray room = QByteArray::fromHex("00040d342d302d5465737420526f6f6d0000");

        OscarServiceEndpoint inner;
        // The zero-delay timer starts the second request inside the event loop that the blocking
        // call below spins while it waits. Each call must still return the reply that matches its
        // own request id, not the first one to arrive.
        QTimer::singleShot(0, alice, [&] { inner = alice->requestServiceEndpoint(0x000E, room, 5000); });
        const OscarServiceEndpoint outer = alice->requestServiceEndpoint(0x000D, {}, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!inner.host.isEmpty(), 5000);
        QCOMPARE(outer.serviceFamily, quint16(0x000D));
        QCOMPARE(outer.port, quint16(5193));
        QCOMPARE(inner.serviceFamily, quint16(0x000E));
        QCOMPARE(inner.port, quint16(5192));
    }

    void timesOutWithDefaultEndpoint()
    {
        OscarPeers peers;
        OscarClient* alice = peers.signOn(Alice);
        QVERIFY(alice);
        // A delay of -1 keeps the fake from answering this family, so the call must wait out its
        // 300 ms. The 250 ms lower bound leaves room for timer slack.
        FakeOscarRedirects::of(peers.server)->setReplyDelay(0x000D, -1);
        QElapsedTimer clock;
        clock.start();
        const OscarServiceEndpoint endpoint = alice->requestServiceEndpoint(0x000D, {}, 300);
        QVERIFY(clock.elapsed() >= 250);
        QVERIFY(endpoint.host.isEmpty());
        QCOMPARE(endpoint.port, quint16(5190));
        QCOMPARE(endpoint.serviceFamily, quint16(0));
        QVERIFY(endpoint.cookie.isEmpty());

        // Offline, nothing is sent and the default comes back at once.
        OscarClient offline;
        QVERIFY(offline.requestServiceEndpoint(0x000D, {}, 10000).host.isEmpty());
        // An offline asynchronous request returns 0, which is why 0 never serves as a real request
        // id (see the check that first != 0).
        QCOMPARE(offline.requestServiceEndpointAsync(0x000D), quint32(0));
    }

    void deliversAsynchronousAnswerById()
    {
        OscarPeers peers;
        OscarClient* alice = peers.signOn(Alice);
        QVERIFY(alice);
        QSignalSpy ready(alice, &OscarClient::serviceEndpointReady);
        const quint32 first = alice->requestServiceEndpointAsync(0x000D);
        FakeOscarChatRooms::of(peers.server)->createRoom(4, QStringLiteral("Test Room"));
        const QByteArray room = QByteArray::fromHex("00040d342d302d5465737420526f6f6d0000");
        const quint32 second = alice->requestServiceEndpointAsync(0x000E, room);
        QVERIFY(first != 0);
        // Ids are handed out one after another. The two answers arrive in request order, each
        // paired with its own id.
        QCOMPARE(second, first + 1);
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 2, 5000);
        QCOMPARE(ready.at(0).at(0).value<quint32>(), first);
        QCOMPARE(ready.at(0).at(1).value<OscarServiceEndpoint>().serviceFamily, quint16(0x000D));
        QCOMPARE(ready.at(1).at(0).value<quint32>(), second);
        QCOMPARE(ready.at(1).at(1).value<OscarServiceEndpoint>().serviceFamily, quint16(0x000E));
        // The fake server's request log shows the room bytes travelled as extra data of the second
        // request only.
        QCOMPARE(FakeOscarRedirects::of(peers.server)->requests().at(1).extra, room);
    }
};

ORVEL_TEST_MAIN(ServiceEndpointsTest)
#include "tst_serviceendpoints.moc"
