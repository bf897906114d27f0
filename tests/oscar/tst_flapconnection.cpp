// FlapConnection over loopback: a plain QTcpServer plays the server and reads
// or writes raw bytes, so framing, counters, limits and time limits are seen
// exactly as they travel.

#include "oscar/flapconnection.h"
#include "support/testenvironment.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#ifdef Q_OS_LINUX
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <memory>
#include <vector>

namespace {
constexpr int TimeoutMs = 20000;

struct Frame
{
    quint8 channel = 0;
    quint16 sequence = 0;
    QByteArray payload;
};

// The server side of one connection.
struct Loopback
{
    QTcpServer server;
    FlapConnection link;
    QTcpSocket* peer = nullptr;
    QByteArray received;

    bool open()
    {
        if (!server.listen(QHostAddress::LocalHost))
            return false;
        link.connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!QTest::qWaitFor([&] { return server.hasPendingConnections() && link.isConnected(); }, TimeoutMs))
            return false;
        peer = server.nextPendingConnection();
        return peer != nullptr;
    }

    // Frames the client wrote, once `count` of them are there.
    QList<Frame> frames(int count)
    {
        QList<Frame> result;
        QTest::qWaitFor(
            [&] {
                received.append(peer->readAll());
                result = parse(received);
                return result.size() >= count;
            },
            TimeoutMs);
        return result;
    }

    static QList<Frame> parse(const QByteArray& bytes)
    {
        QList<Frame> result;
        OscarReader reader(bytes);
        while (reader.remaining() >= OscarWire::FlapHeaderSize) {
            Frame frame;
            reader.u8();
            frame.channel = reader.u8();
            frame.sequence = reader.u16();
            const quint16 length = reader.u16();
            if (reader.remaining() < length)
                break;
            frame.payload = reader.bytes(length);
            result.append(frame);
        }
        return result;
    }
};

QByteArray flap(quint8 channel, quint16 sequence, const QByteArray& payload)
{
    return OscarWire::frame(channel, sequence, payload);
}

// One class (window 5, alert 100 ms, max 300) holding ICBM sends only.
QByteArray strictRates()
{
    OscarWriter writer;
    writer.u16(1);
    writer.u16(1).u32(5).u32(120).u32(100).u32(60).u32(30).u32(300).u32(300).u32(0).u8(0);
    writer.u16(1).u16(1).u16(0x0004).u16(0x0006);
    return writer.data();
}
}

class TestFlapConnection : public QObject
{
    Q_OBJECT

private slots:
    // However the bytes are cut into reads, the same whole frames come out.
    void framesSurviveAnyReadBoundary_data()
    {
        QTest::addColumn<int>("chunk");
        QTest::newRow("one byte per write") << 1;
        QTest::newRow("inside the header") << 4;
        QTest::newRow("across frames") << 13;
        QTest::newRow("all at once") << 0;
    }
    void framesSurviveAnyReadBoundary()
    {
        QFETCH(int, chunk);
        Loopback loop;
        QVERIFY(loop.open());
        const QList<QPair<quint8, QByteArray>> sent = {
            {1, QByteArray::fromHex("00000001")},
            {2, OscarWire::snac(0x0001, 0x0003, 0, QByteArray::fromHex("00010002"))},
            {5, {}},
            {2, QByteArray(3000, 'x')},
        };
        QByteArray stream;
        quint16 sequence = 100;
        for (const auto& [channel, payload] : sent)
            stream.append(flap(channel, sequence++, payload));

        QList<OscarFlap> taken;
        connect(&loop.link, &FlapConnection::bytesArrived, this, [&] {
            OscarFlap frame;
            while (loop.link.takeFrame(frame))
                taken.append(frame);
        });
        if (chunk == 0) {
            loop.peer->write(stream);
        } else {
            for (qsizetype at = 0; at < stream.size(); at += chunk) {
                loop.peer->write(stream.mid(at, chunk));
                loop.peer->flush();
                if (at % (chunk * 64) == 0)
                    QTest::qWait(1);
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(taken.size(), sent.size(), TimeoutMs);
        for (qsizetype i = 0; i < sent.size(); ++i) {
            QCOMPARE(taken.at(i).channel, sent.at(i).first);
            QCOMPARE(taken.at(i).payload, sent.at(i).second);
        }
        QCOMPARE(loop.link.pending(), 0);
    }

    // The outgoing sequence counts every frame of every channel and wraps
    // after 0xFFFF; request ids count SNACs.
    void sequenceWrapsAndRequestIdsCount()
    {
        Loopback loop;
        QVERIFY(loop.open());
        loop.link.setSequence(65533);
        loop.link.sendFlap(1, QByteArray::fromHex("00000001"));
        const quint32 first = loop.link.sendSnac(0x0001, 0x0002, {});
        loop.link.sendKeepAlive();
        const quint32 second = loop.link.sendSnac(0x0004, 0x0006, QByteArray("hi"));
        QCOMPARE(second, first + 1);
        const QList<Frame> frames = loop.frames(4);
        QCOMPARE(frames.size(), 4);
        QCOMPARE(frames.at(0).sequence, quint16(65534));
        QCOMPARE(frames.at(1).sequence, quint16(65535));
        QCOMPARE(frames.at(2).sequence, quint16(0));
        QCOMPARE(frames.at(3).sequence, quint16(1));
        QCOMPARE(frames.at(2).channel, quint8(5));
        QCOMPARE(OscarWire::parseSnac(frames.at(3).payload).requestId, second);
        QCOMPARE(OscarWire::parseSnac(frames.at(3).payload).data, QByteArray("hi"));
    }

    // One rule for a frame too long: refused and reported, the stream and the
    // sequence untouched, the request id used; the longest frame goes out whole.
    void oversizeFramesAreRefused_data()
    {
        QTest::addColumn<bool>("snac");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("refused");
        QTest::newRow("flap at the limit") << false << 65535 << false;
        QTest::newRow("flap one over") << false << 65536 << true;
        QTest::newRow("snac filling the frame") << true << 65525 << false;
        QTest::newRow("snac one over") << true << 65526 << true;
    }
    void oversizeFramesAreRefused()
    {
        QFETCH(bool, snac);
        QFETCH(int, size);
        QFETCH(bool, refused);
        Loopback loop;
        QVERIFY(loop.open());
        QSignalSpy refusals(&loop.link, &FlapConnection::frameRefused);
        const quint32 id = loop.link.nextRequestId();
        FlapConnection::SendOutcome outcome = FlapConnection::SendOutcome::Written;
        if (snac)
            loop.link.sendSnac(0x0004, 0x0006, QByteArray(size, 'y'), &outcome);
        else
            outcome = loop.link.sendFlap(2, QByteArray(size, 'y'));
        QCOMPARE(outcome == FlapConnection::SendOutcome::Refused, refused);
        QCOMPARE(refusals.size(), refused ? 1 : 0);
        QCOMPARE(loop.link.nextRequestId(), snac ? id + 1 : id);
        // A marker frame after it shows what reached the server and in which order.
        loop.link.sendKeepAlive();
        const QList<Frame> frames = loop.frames(refused ? 1 : 2);
        QCOMPARE(frames.size(), refused ? 1 : 2);
        QCOMPARE(frames.last().channel, quint8(5));
        QCOMPARE(frames.last().sequence, quint16(refused ? 1 : 2));
        if (!refused)
            QCOMPARE(frames.first().payload.size(), snac ? size + OscarWire::SnacHeaderSize : size);
    }

    // Without the marker the stream cannot be followed: reported once and closed.
    void badMarkerBreaksTheConnection()
    {
        Loopback loop;
        QVERIFY(loop.open());
        QSignalSpy broken(&loop.link, &FlapConnection::streamBroken);
        QList<OscarFlap> taken;
        connect(&loop.link, &FlapConnection::bytesArrived, this, [&] {
            OscarFlap frame;
            while (loop.link.takeFrame(frame))
                taken.append(frame);
        });
        loop.peer->write(flap(2, 1, QByteArray("ok")) + QByteArray::fromHex("2b0200020000"));
        QTRY_COMPARE_WITH_TIMEOUT(broken.size(), 1, TimeoutMs);
        QCOMPARE(taken.size(), 1);
        QCOMPARE(loop.link.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(loop.link.pending(), 0);
    }

    // A pause longer than the idle limit while watching is reported once;
    // bytes in between restart the wait; nothing is reported when not watching.
    void idleTimeoutFollowsTheLastByte()
    {
        Loopback loop;
        QVERIFY(loop.open());
        QSignalSpy idle(&loop.link, &FlapConnection::idleTimedOut);
        loop.link.setIdleTimeout(600);
        loop.link.setIdleWatch(true);
        QElapsedTimer since;
        since.start();
        for (int i = 0; i < 8; ++i) {
            loop.peer->write(flap(5, quint16(i), {}));
            loop.peer->flush();
            QTest::qWait(150);
        }
        // A loaded machine may stall the loop longer than the limit; only a
        // run that kept its pace can tell that the bytes restarted the wait.
        if (since.elapsed() < 8 * 150 + 300)
            QCOMPARE(idle.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(idle.size(), 1, TimeoutMs);
        QVERIFY(!loop.link.idleWatch());
        QTest::qWait(1000);
        QCOMPARE(idle.size(), 1);
        QVERIFY(loop.link.isConnected());
    }

    // A connect that never completes ends in connectTimedOut; a refused one
    // in socketError and no time-out.
    void connectTimeoutAndRefusal()
    {
#ifdef Q_OS_LINUX
        // A listener whose accept queue is full: further SYNs are dropped, so
        // the connect neither completes nor fails.
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(listener >= 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(::listen(listener, 0), 0);
        socklen_t length = sizeof address;
        QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        std::vector<int> fillers;
        for (int i = 0; i < 4; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
            ::fcntl(filler, F_SETFL, O_NONBLOCK);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fillers.push_back(filler);
        }
        QTest::qWait(200);

        FlapConnection link;
        link.setConnectTimeout(800);
        QSignalSpy timedOut(&link, &FlapConnection::connectTimedOut);
        QSignalSpy connected(&link, &FlapConnection::connected);
        link.connectToHost(QHostAddress::LocalHost, ntohs(address.sin_port));
        QTRY_COMPARE_WITH_TIMEOUT(timedOut.size(), 1, TimeoutMs);
        const bool neverConnected = connected.isEmpty();
        link.abort();
        for (int filler : fillers)
            ::close(filler);
        ::close(listener);
        QVERIFY(neverConnected);
#endif
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        FlapConnection refused;
        refused.setConnectTimeout(800);
        QSignalSpy errors(&refused, &FlapConnection::socketError);
        QSignalSpy refusedTimeout(&refused, &FlapConnection::connectTimedOut);
        refused.connectToHost(QHostAddress::LocalHost, port);
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, TimeoutMs);
        QTest::qWait(1200);
        QCOMPARE(refusedTimeout.size(), 0);
    }

    // Once the server told its classes, a burst waits so that the class's
    // average, as the server keeps it, never falls under alert; order is
    // kept, nothing is lost, and frames of other channels and SNACs queued
    // behind nothing go out at once.
    void burstWaitsForTheRateClass()
    {
        Loopback loop;
        QVERIFY(loop.open());
        connect(&loop.link, &FlapConnection::bytesArrived, this, [&] {
            OscarFlap frame;
            while (loop.link.takeFrame(frame)) {
            }
        });
        loop.peer->write(flap(2, 1, OscarWire::snac(0x0001, 0x0007, 0, strictRates())));
        QList<Frame> frames = loop.frames(1);
        QCOMPARE(frames.size(), 1);
        const OscarSnac ack = OscarWire::parseSnac(frames.at(0).payload);
        QCOMPARE(ack.family, quint16(0x0001));
        QCOMPARE(ack.subtype, quint16(0x0008));
        QCOMPARE(ack.data.toHex(), QByteArray("0001"));
        loop.received.clear();

        QSignalSpy released(&loop.link, &FlapConnection::queuedSnacSent);
        constexpr int Burst = 12;
        int queued = 0;
        for (int i = 0; i < Burst; ++i) {
            FlapConnection::SendOutcome outcome = FlapConnection::SendOutcome::Written;
            loop.link.sendSnac(0x0004, 0x0006, QByteArray::number(i), &outcome);
            queued += outcome == FlapConnection::SendOutcome::Queued ? 1 : 0;
        }
        // Five go at once (300 → 240 → 192 → 153 → 122 → 98 would be the sixth).
        QCOMPARE(queued, Burst - 4);
        QCOMPARE(loop.link.queuedSnacs(), qsizetype(Burst - 4));
        // Not in the class, but behind the queue: order is per connection.
        FlapConnection::SendOutcome behind = FlapConnection::SendOutcome::Written;
        loop.link.sendSnac(0x0013, 0x0011, {}, &behind);
        QCOMPARE(behind, FlapConnection::SendOutcome::Queued);
        loop.link.sendKeepAlive();

        QElapsedTimer clock;
        clock.start();
        QList<qint64> arrivals;
        QTest::qWaitFor(
            [&] {
                loop.received.append(loop.peer->readAll());
                const QList<Frame> now = Loopback::parse(loop.received);
                while (arrivals.size() < now.size())
                    arrivals.append(clock.elapsed());
                return now.size() >= Burst + 2;
            },
            TimeoutMs);
        frames = Loopback::parse(loop.received);
        QCOMPARE(frames.size(), Burst + 2);
        QCOMPARE(released.size(), Burst - 4 + 1);

        // The keep-alive overtook the queue.
        int keepAliveAt = -1;
        QList<QByteArray> bodies;
        for (int i = 0; i < frames.size(); ++i) {
            if (frames.at(i).channel == 5)
                keepAliveAt = i;
            else
                bodies.append(OscarWire::parseSnac(frames.at(i).payload).data);
        }
        QVERIFY(keepAliveAt >= 0 && keepAliveAt < 5);
        for (int i = 0; i < Burst; ++i)
            QCOMPARE(bodies.at(i), QByteArray::number(i));
        QCOMPARE(OscarWire::parseSnac(frames.last().payload).family, quint16(0x0013));

        // The server's average over the arrivals stays over the limit level.
        qint64 level = 300;
        qint64 last = -1;
        for (int i = 0; i < frames.size(); ++i) {
            const OscarSnac snac = OscarWire::parseSnac(frames.at(i).payload);
            if (frames.at(i).channel != 2 || snac.family != 0x0004)
                continue;
            const qint64 gap = last < 0 ? 0 : arrivals.at(i) - last;
            last = arrivals.at(i);
            level = qMin<qint64>(300, (level * 4 + gap) / 5);
            QVERIFY2(level >= 60, qPrintable(QStringLiteral("level %1 at SNAC %2").arg(level).arg(i)));
        }
        // Eight held SNACs at about 100 ms each took their time.
        QVERIFY(arrivals.last() >= 500);
    }

    // A limit from the server holds its class until the server clears it.
    void limitedClassWaitsForClear()
    {
        Loopback loop;
        QVERIFY(loop.open());
        connect(&loop.link, &FlapConnection::bytesArrived, this, [&] {
            OscarFlap frame;
            while (loop.link.takeFrame(frame)) {
            }
        });
        loop.peer->write(flap(2, 1, OscarWire::snac(0x0001, 0x0007, 0, strictRates())));
        QCOMPARE(loop.frames(1).size(), 1);
        loop.received.clear();
        // Limited with a level far under clear: with window 5 the class's own
        // average needs many seconds to come back, so only the clear frees it.
        OscarWriter limited;
        limited.u16(3).u16(1).u32(5).u32(60000).u32(100).u32(60).u32(30).u32(10).u32(300).u32(0).u8(1);
        loop.peer->write(flap(2, 2, OscarWire::snac(0x0001, 0x000A, 0, limited.data())));
        QTRY_VERIFY_WITH_TIMEOUT(loop.link.rateClasses().isLimited(1), TimeoutMs);
        FlapConnection::SendOutcome outcome = FlapConnection::SendOutcome::Written;
        loop.link.sendSnac(0x0004, 0x0006, "held", &outcome);
        QCOMPARE(outcome, FlapConnection::SendOutcome::Queued);
        QTest::qWait(800);
        QCOMPARE(loop.frames(0).size(), 0);

        OscarWriter cleared;
        cleared.u16(4).u16(1).u32(5).u32(120).u32(100).u32(60).u32(30).u32(300).u32(300).u32(0).u8(0);
        loop.peer->write(flap(2, 3, OscarWire::snac(0x0001, 0x000A, 0, cleared.data())));
        const QList<Frame> frames = loop.frames(1);
        QCOMPARE(frames.size(), 1);
        QCOMPARE(OscarWire::parseSnac(frames.at(0).payload).data, QByteArray("held"));
    }

    // The keep-alive goes out on its interval and says so.
    void keepAliveRunsOnItsInterval()
    {
        Loopback loop;
        QVERIFY(loop.open());
        QSignalSpy sent(&loop.link, &FlapConnection::keepAliveSent);
        loop.link.setKeepAliveInterval(100);
        loop.link.startKeepAlive();
        const QList<Frame> frames = loop.frames(3);
        loop.link.stopKeepAlive();
        QVERIFY(frames.size() >= 3);
        for (const Frame& frame : frames) {
            QCOMPARE(frame.channel, quint8(5));
            QVERIFY(frame.payload.isEmpty());
        }
        QVERIFY(sent.size() >= 3);
    }
};

ORVEL_TEST_MAIN(TestFlapConnection)
#include "tst_flapconnection.moc"
