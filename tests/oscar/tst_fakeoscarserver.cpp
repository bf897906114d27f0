/*
 * Tests a fake OSCAR server by talking to it over raw FLAP sockets and checking its frames against
 * captured payloads. RawClient pairs a QTcpSocket with a FlapBuffer: socket bytes are appended to
 * the buffer, whole frames are taken out, and outgoing frames are numbered from 1. Each test
 * starts a server and reads the channel-1 hello on the login port. It then sends a login payload
 * and takes the cookie from TLV 0x0006 of the channel-4 reply. BOS tests present that cookie on
 * the BOS port, after its own hello, before sending any SNAC.
 */
#include "oscar/oscarclient.h"
#include "support/capturefiles.h"
#include "support/fakeoscarserver.h"
#include "support/testenvironment.h"

#include <QDeadlineTimer>
#include <QSignalSpy>

#include <memory>

namespace {
QByteArray capture(const QString& name)
{
    return CaptureFiles::requiredPayload(name);
}

// A bare socket speaking FLAP, to see exactly what the server sends.
class RawClient
{
public:
    explicit RawClient(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_socket.waitForConnected(3000);
    }
    // Frames already in the buffer are returned before the socket is read again, so one read
    // holding two frames serves two calls. It returns false once the deadline passes or the socket
    // leaves the connected state. It yields to the event loop for 10 ms only when nothing is
    // waiting to be read.
    bool next(OscarFlap& flap, int timeoutMs = 3000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (true) {
            if (m_buffer.take(flap) == FlapBuffer::Result::Frame)
                return true;
            if (deadline.hasExpired() || m_socket.state() != QAbstractSocket::ConnectedState)
                return false;
            if (m_socket.bytesAvailable() == 0)
                QTest::qWait(10);
            m_buffer.append(m_socket.readAll());
        }
    }
    // Read after the first frame is taken, this shows where the server's sequence numbers started.
    quint16 lastSequence() const { return m_buffer.lastSequence(); }
    void send(quint8 channel, const QByteArray& payload)
    {
        // Pre-incrementing makes this client's first frame sequence 1, which the recorded-frames
        // check in the BOS test relies on.
        m_socket.write(OscarWire::frame(channel, ++m_sequence, payload));
        m_socket.flush();
    }
    // SNACs always travel on channel 2.
    void sendSnac(quint16 family, quint16 subtype, quint32 requestId, const QByteArray& data = {})
    {
        send(2, OscarWire::snac(family, subtype, requestId, data));
    }
    bool waitClosed(int timeoutMs = 3000)
    {
        // The socket is drained into the buffer on each poll while waiting, so bytes sent just
        // before the close are still taken off the socket.
        return QTest::qWaitFor([this] {
            m_buffer.append(m_socket.readAll());
            return m_socket.state() == QAbstractSocket::UnconnectedState;
        }, timeoutMs);
    }

private:
    QTcpSocket m_socket;
    FlapBuffer m_buffer;
    quint16 m_sequence = 0;
};

QByteArray loginPayload(const QString& screenName, const QString& password)
{
    // Uses the real client's builder, so the server is tested against the bytes the client
    // actually sends.
    return OscarClient().buildLoginPayload(screenName, password);
}

// Keeps TLV types in wire order, which the QMap from parseTlvs would lose by sorting on key.
QList<quint16> tlvTypesInOrder(const QByteArray& data)
{
    QList<quint16> types;
    OscarReader reader(data);
    quint16 type = 0;
    QByteArray value;
    while (reader.tlv(type, value))
        types.append(type);
    return types;
}
}

class TestFakeOscarServer : public QObject
{
    Q_OBJECT

private:
    // Signs a raw client in at the login server and returns the cookie.
    QByteArray loginCookie(FakeOscarServer& server, const QString& screenName, const QString& password)
    {
        return loginCookieFor(server, loginPayload(screenName, password));
    }
    QByteArray loginCookieFor(FakeOscarServer& server, const QByteArray& payload)
    {
        // The hello must be read before the login payload is sent. Any timeout yields an empty
        // array, which callers test with isEmpty(). A reply without TLV 0x0006 also gives an empty
        // value.
        RawClient login(server.loginPort());
        OscarFlap flap;
        if (!login.next(flap))
            return {};
        login.send(1, payload);
        if (!login.next(flap))
            return {};
        return OscarWire::parseTlvs(flap.payload).value(0x0006);
    }

private slots:
    void greetsLikeADeployedServer()
    {
        FakeOscarServer server;
        QVERIFY(server.listen());
        server.addAccount(QStringLiteral("Alice Example"), QStringLiteral("pw"));
        RawClient login(server.loginPort());
        OscarFlap hello;
        QVERIFY(login.next(hello));
        QCOMPARE(hello.channel, quint8(1));
        QCOMPARE(hello.payload, capture(QStringLiteral("flap-ch1-server-hello.hex")));

        login.send(1, loginPayload(QStringLiteral("Alice Example"), QStringLiteral("pw")));
        OscarFlap reply;
        QVERIFY(login.next(reply));
        QCOMPARE(reply.channel, quint8(4));
        // The order is checked as well as the contents: screen name, then BOS address, then
        // cookie.
        QCOMPARE(tlvTypesInOrder(reply.payload), (QList<quint16>{0x0001, 0x0005, 0x0006}));
        const QMap<quint16, QByteArray> tlvs = OscarWire::parseTlvs(reply.payload);
        // The screen name comes back as registered, with its case and space, and the BOS address
        // names this server's own BOS port.
        QCOMPARE(tlvs.value(0x0001), QByteArray("Alice Example"));
        QCOMPARE(tlvs.value(0x0005), QStringLiteral("127.0.0.1:%1").arg(server.bosPort()).toLatin1());
        QCOMPARE(tlvs.value(0x0006).size(), 256);
        // The login connection must be closed by the server after its reply.
        QVERIFY(login.waitClosed());
    }

    void rejectsUnknownScreenNamesLikeTheCapture()
    {
        FakeOscarServer server;
        QVERIFY(server.listen());
        // No account is added, so the reply must match the rejection capture byte for byte, and
        // the connection must still close.
        RawClient login(server.loginPort());
        OscarFlap flap;
        QVERIFY(login.next(flap));
        login.send(1, loginPayload(QStringLiteral("4example"), QStringLiteral("x")));
        QVERIFY(login.next(flap));
        QCOMPARE(flap.channel, quint8(4));
        QCOMPARE(flap.payload.toHex(), capture(QStringLiteral("flap-ch4-login-reply-rejected.hex")).toHex());
        QVERIFY(login.waitClosed());
    }

    void startsSequencesAnywhere()
    {
        FakeOscarServer server;
        QVERIFY(server.listen());
        // Four fresh connections must show at least two different starting sequences, so a server
        // that always starts at the same number fails.
        QSet<quint16> starts;
        for (int i = 0; i < 4; ++i) {
            RawClient client(server.loginPort());
            OscarFlap flap;
            QVERIFY(client.next(flap));
            starts.insert(client.lastSequence());
        }
        QVERIFY(starts.size() > 1);
    }

    void servesABosSessionLikeTheCaptures()
    {
        FakeOscarServer server;
        QVERIFY(server.listen());
        server.addAccount(QStringLiteral("bobtest"), QStringLiteral("pw"));
        const QByteArray cookie = loginCookie(server, QStringLiteral("bobtest"), QStringLiteral("pw"));
        QCOMPARE(cookie.size(), 256);

        RawClient bos(server.bosPort());
        OscarFlap flap;
        QVERIFY(bos.next(flap));
        QCOMPARE(flap.payload, capture(QStringLiteral("flap-ch1-server-hello.hex")));
        bos.send(1, OscarClient().buildBosCookiePayload(cookie));
        QVERIFY(bos.next(flap));
        QCOMPARE(flap.channel, quint8(2));
        // The cookie is answered on channel 2 with the captured host-online SNAC.
        QCOMPARE(flap.payload.toHex(), capture(QStringLiteral("s2c-0001-0003-host-online-bos.hex")).toHex());

        bos.sendSnac(0x0013, 0x0004, 77);
        QVERIFY(bos.next(flap));
        const OscarSnac feedbag = OscarWire::parseSnac(flap.payload);
        QCOMPARE(feedbag.family, quint16(0x0013));
        QCOMPARE(feedbag.subtype, quint16(0x0006));
        QCOMPARE(feedbag.requestId, quint32(77));
        // The capture holds a whole SNAC. Its first 10 bytes are the header (family, subtype,
        // flags, request id), so only the data after it is compared.
        QCOMPARE(feedbag.data.toHex(),
                 capture(QStringLiteral("s2c-0013-0006-feedbag-reply-empty.hex")).mid(10).toHex());

        // Privacy is listed but not served; unknown families and subtypes get
        // an error SNAC of their family with the request's id.
        for (const auto& [family, subtype] : {std::pair<quint16, quint16>{0x0009, 0x0002}, {0x0018, 0x0001},
                                              {0x0001, 0x0099}}) {
            // The request id encodes the family, e.g. 0x0009 gives 909, so each error reply is
            // matched to its probe.
            bos.sendSnac(family, subtype, 900 + family);
            QVERIFY(bos.next(flap));
            const OscarSnac error = OscarWire::parseSnac(flap.payload);
            QCOMPARE(error.family, family);
            QCOMPARE(error.subtype, quint16(0x0001));
            QCOMPARE(error.requestId, quint32(900 + family));
        }

        // The lookup uses "Bob Test" for account "bobtest", so lookup by name ignores case and
        // spaces. No session is found until 0x0001/0x0002 has been sent.
        QVERIFY(!server.session(QStringLiteral("Bob Test")));
        QSignalSpy signedOn(&server, &FakeOscarServer::sessionSignedOn);
        bos.sendSnac(0x0001, 0x0002, 5);
        QTRY_COMPARE(signedOn.count(), 1);
        FakeOscarConnection* session = server.session(QStringLiteral("Bob Test"));
        QVERIFY(session);
        QCOMPARE(session->screenName(), QStringLiteral("bobtest"));
        QCOMPARE(session->role(), FakeOscarConnection::Role::Bos);
        QCOMPARE(server.sessions().size(), 1);

        // Recorded in order, with channel, sequence and exact bytes.
        const QList<FakeOscarFrame> frames = server.receivedFrames(FakeOscarConnection::Role::Bos);
        // Six frames: the cookie on channel 1, the feedbag request, three probes and the
        // 0x0001/0x0002 request, numbered 1 to 6 by RawClient.
        QCOMPARE(frames.size(), 6);
        QCOMPARE(frames.at(0).channel, quint8(1));
        QCOMPARE(frames.at(0).sequence, quint16(1));
        // The recorded bytes are the whole frame: 2a, channel 02, sequence 0002, length 000a, then
        // the SNAC header ending in request id 0x4d (77).
        QCOMPARE(frames.at(1).bytes.toHex(), QByteArray("2a020002000a0013000400000000004d"));
        QCOMPARE(frames.at(5).sequence, quint16(6));

        // A session can be reached by name to push a SNAC to its client.
        session->sendSnac(0x0004, 0x0014, QByteArray::fromHex("abcd"));
        QVERIFY(bos.next(flap));
        // With no request id given, the pushed SNAC carries flags 0 and request id 0.
        QCOMPARE(flap.payload.toHex(), QByteArray("00040014000000000000abcd"));
    }

    // A deployed server names the reason of a sign-off caused by a sign-on
    // elsewhere only to clients whose login carried TLV 0x004A; others, and
    // every session at a shutdown, get an empty channel-4 frame.
    void signsOffLikeADeployedServer_data()
    {
        QTest::addColumn<bool>("multiConnectionTlv");
        QTest::addColumn<bool>("shutdown");
        QTest::addColumn<int>("reasonWidth");
        QTest::addColumn<QByteArray>("signOff"); // hex of the channel-4 payload
        // The payload is TLV 0x0009 with length 2 and value 0001. The next row has the same reason
        // at width 1: length 1, value 01.
        QTest::newRow("elsewhere, flag sent") << true << false << 2 << QByteArray("000900020001");
        QTest::newRow("elsewhere, flag sent, one-byte reason") << true << false << 1 << QByteArray("0009000101");
        QTest::newRow("elsewhere, no flag") << false << false << 2 << QByteArray();
        QTest::newRow("shutdown, flag sent") << true << true << 2 << QByteArray();
        QTest::newRow("shutdown, no flag") << false << true << 2 << QByteArray();
    }
    void signsOffLikeADeployedServer()
    {
        QFETCH(bool, multiConnectionTlv);
        QFETCH(bool, shutdown);
        QFETCH(int, reasonWidth);
        QFETCH(QByteArray, signOff);
        FakeOscarServer server;
        QVERIFY(server.listen());
        // Sets the byte width of the reason value in the sign-off TLV, as the first two rows show.
        server.setSignOffReasonWidth(reasonWidth);
        server.addAccount(QStringLiteral("bobtest"), QStringLiteral("pw"));
        OscarWriter login;
        // Built by hand instead of with buildLoginPayload, so TLV 0x004A can be appended or left
        // out. The password goes through roast as in a real login.
        login.u32(1).tlv(0x0001, "bobtest").tlv(0x0002, OscarWire::roast("pw"));
        if (multiConnectionTlv)
            login.tlv(0x004A, QByteArray(1, '\x03'));
        const QByteArray cookie = loginCookieFor(server, login.data());
        QVERIFY(!cookie.isEmpty());

        RawClient bos(server.bosPort());
        OscarFlap flap;
        QVERIFY(bos.next(flap));
        bos.send(1, OscarClient().buildBosCookiePayload(cookie));
        QVERIFY(bos.next(flap));
        bos.sendSnac(0x0001, 0x0002, 5);
        // Sign-on is handled through the event loop, so this polls until the session appears.
        QTRY_VERIFY(server.session(QStringLiteral("bobtest")));
        QCOMPARE(server.session(QStringLiteral("bobtest"))->understandsMultipleConnections(), multiConnectionTlv);

        // Holds the second connection open until the end of the test, past the old client's read
        // of its sign-off frame.
        std::unique_ptr<RawClient> newer;
        if (shutdown) {
            server.signOffAllSessions();
        } else {
            // A second login of the account replaces the first session.
            const QByteArray second = loginCookie(server, QStringLiteral("bobtest"), QStringLiteral("pw"));
            QVERIFY(!second.isEmpty());
            newer = std::make_unique<RawClient>(server.bosPort());
            OscarFlap hello;
            QVERIFY(newer->next(hello));
            newer->send(1, OscarClient().buildBosCookiePayload(second));
        }
        // On either path, the first client must get a channel-4 frame and then be closed.
        QVERIFY(bos.next(flap));
        QCOMPARE(flap.channel, quint8(4));
        QCOMPARE(flap.payload.toHex(), signOff);
        QVERIFY(bos.waitClosed());
    }

    void refusesUnknownCookies()
    {
        FakeOscarServer server;
        QVERIFY(server.listen());
        RawClient bos(server.bosPort());
        OscarFlap flap;
        QVERIFY(bos.next(flap));
        // The login server never issued this cookie, so the BOS connection must be closed. Nothing
        // that may be sent before the close is checked.
        bos.send(1, OscarClient().buildBosCookiePayload(QByteArray(256, 'x')));
        QVERIFY(bos.waitClosed());
    }

    void asksNewestFamilyHandlerFirst()
    {
        FakeOscarServer server;
        QVERIFY(server.listen());
        // With any password accepted, logging in as "anyone" creates the account, found afterwards
        // as "Any One".
        server.setAcceptAnyPassword(true);
        QStringList calls;
        // Two handlers are registered for one family, and the later one is asked first. Subtype 4:
        // the second handler returns true, so the first is never called and nothing is sent.
        // Subtype 2: the second declines, and the first answers with subtype 3 and the same
        // request id.
        server.registerFamily(0x0022, [&calls](FakeOscarConnection& connection, const OscarSnac& snac) {
            calls << QStringLiteral("first %1").arg(snac.subtype);
            connection.sendSnac(0x0022, snac.subtype + 1, {}, snac.requestId);
            return true;
        });
        server.registerFamily(0x0022, [&calls](FakeOscarConnection&, const OscarSnac& snac) {
            calls << QStringLiteral("second %1").arg(snac.subtype);
            return snac.subtype == 4;
        });
        const QByteArray cookie = loginCookie(server, QStringLiteral("anyone"), QStringLiteral("whatever"));
        QVERIFY(!cookie.isEmpty());
        QVERIFY(server.account(QStringLiteral("Any One")));
        RawClient bos(server.bosPort());
        OscarFlap flap;
        QVERIFY(bos.next(flap));
        bos.send(1, OscarClient().buildBosCookiePayload(cookie));
        QVERIFY(bos.next(flap));
        bos.sendSnac(0x0022, 4, 1);
        bos.sendSnac(0x0022, 2, 2);
        QVERIFY(bos.next(flap));
        // The first frame read is the answer to subtype 2, which shows that subtype 4 produced no
        // reply.
        QCOMPARE(OscarWire::parseSnac(flap.payload).subtype, quint16(3));
        QCOMPARE(calls, (QStringList{"second 4", "second 2", "first 2"}));
    }
};

ORVEL_TEST_MAIN(TestFakeOscarServer)
#include "tst_fakeoscarserver.moc"
