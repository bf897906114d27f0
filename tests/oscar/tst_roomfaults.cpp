#include "oscar/chatroomclient.h"
#include "oscar/chatserviceconnection.h"
#include "oscar/oscarclient.h"
#include "support/fakeoscarchat.h"
#include "support/oscarpeers.h"
#include "support/testenvironment.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {
const QString Alice = QStringLiteral("Alice Example");
const QString RoomName = QStringLiteral("Night Owls");
constexpr int TimeoutMs = 5000;
constexpr int Messages = 3;

// Sockets, timers and service connections the room client holds.
struct Holdings
{
    qsizetype sockets = 0;
    qsizetype timers = 0;
    qsizetype links = 0;
    bool operator==(const Holdings&) const = default;
};

Holdings holdings(const ChatRoomClient& rooms)
{
    return {rooms.findChildren<QTcpSocket*>().size(), rooms.findChildren<QTimer*>().size(),
            rooms.findChildren<ChatServiceConnection*>().size()};
}

char* toString(const Holdings& h)
{
    return qstrdup(QStringLiteral("%1 sockets, %2 timers, %3 links").arg(h.sockets).arg(h.timers).arg(h.links).toUtf8());
}

// One account signed on with a room client; it joins a room, sends a line
// and receives a few from the room.
struct RoomSession
{
    RoomSession()
        : serverRooms(FakeOscarChatRooms::of(peers.server))
        , client(peers.signOn(Alice))
    {
        if (!client)
            return;
        rooms = std::make_unique<ChatRoomClient>(client);
        // A half-read frame must not leave a join waiting for the default 10 s.
        rooms->setWaitTimeout(2000);
        joined = std::make_unique<QSignalSpy>(rooms.get(), &ChatRoomClient::roomJoined);
        messages = std::make_unique<QSignalSpy>(rooms.get(), &ChatRoomClient::roomMessage);
        errors = std::make_unique<QSignalSpy>(rooms.get(), &ChatRoomClient::roomError);
        left = std::make_unique<QSignalSpy>(rooms.get(), &ChatRoomClient::roomLeft);
    }

    // Joins and exchanges the lines; stops early when the room fails. True
    // when everything went through.
    bool run()
    {
        if (!rooms->join(RoomName, false))
            return false;
        if (!QTest::qWaitFor([&] { return !joined->isEmpty() || !errors->isEmpty(); }, TimeoutMs) || joined->isEmpty())
            return false;
        const QString cookie = joined->first().at(0).value<AimChatRoom>().cookie;
        if (!QTest::qWaitFor([&] { return serverRooms->member(cookie, Alice) || !left->isEmpty(); }, TimeoutMs)
            || !left->isEmpty())
            return false;
        rooms->sendMessage(cookie, QStringLiteral("hello room"));
        for (int i = 0; i < Messages; ++i)
            serverRooms->deliver(cookie, QStringLiteral("bobtest"), QStringLiteral("line %1").arg(i));
        return QTest::qWaitFor([&] { return messages->size() >= Messages || !left->isEmpty(); }, TimeoutMs)
            && left->isEmpty();
    }

    OscarPeers peers;
    FakeOscarChatRooms* serverRooms = nullptr;
    OscarClient* client = nullptr;
    std::unique_ptr<ChatRoomClient> rooms;
    std::unique_ptr<QSignalSpy> joined;
    std::unique_ptr<QSignalSpy> messages;
    std::unique_ptr<QSignalSpy> errors;
    std::unique_ptr<QSignalSpy> left;
};
}

class TestRoomFaults : public QObject
{
    Q_OBJECT

private slots:
    // The room's connections (navigation, then the chat service) are cut at
    // a random frame, now and then inside a frame the server sends. A cut
    // during the join fails it with roomError; a cut after it leaves the room
    // with roomLeft; the session itself stays up, and whatever the join held
    // is released.
    void survivesARoomConnectionCutAtRandom_data()
    {
        int frames = 0;
        {
            RoomSession reference;
            QVERIFY(reference.rooms);
            reference.peers.server.countFrames(FakeOscarServer::CutScope::Services);
            QVERIFY(reference.run());
            // The line the client sent may still be on its way.
            QTest::qWait(300);
            frames = reference.peers.server.countedFrames();
        }
        QVERIFY(frames > 10);
        QTest::addColumn<int>("cutAfter");
        QTest::addColumn<int>("keepBytes");
        for (quint32 seed = 1; seed <= 24; ++seed) {
            QRandomGenerator random(seed);
            const int cutAfter = random.bounded(frames + 1);
            const int keepBytes = random.bounded(2) == 0 ? -1 : random.bounded(12);
            QTest::addRow("seed %u: frame %d of %d, %d bytes kept", seed, cutAfter, frames, keepBytes)
                << cutAfter << keepBytes;
        }
    }

    void survivesARoomConnectionCutAtRandom()
    {
        QFETCH(int, cutAfter);
        QFETCH(int, keepBytes);
        RoomSession session;
        QVERIFY(session.rooms);
        const Holdings idle = holdings(*session.rooms);
        session.peers.server.countFrames(FakeOscarServer::CutScope::Services, cutAfter, keepBytes);

        const bool completed = session.run();
        QTRY_VERIFY_WITH_TIMEOUT(session.peers.server.cutDone(), TimeoutMs);
        if (!session.joined->isEmpty()
            && session.peers.server.cutServiceFamily() == ChatRoomClient::NavigationFamily) {
            // The navigation connection went after its answer: the client
            // was done with it, and the room works.
            QVERIFY(completed);
            QVERIFY(session.errors->isEmpty() && session.left->isEmpty());
            QCOMPARE(session.rooms->joinedRooms().size(), 1);
            return;
        }
        if (session.joined->isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(session.errors->size(), 1, TimeoutMs);
            QCOMPARE(session.errors->first().at(0).toString(), RoomName);
            QVERIFY(session.left->isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(session.left->size(), 1, TimeoutMs);
            QCOMPARE(session.left->first().at(0).toString(),
                     session.joined->first().at(0).value<AimChatRoom>().cookie);
        }
        QVERIFY(session.rooms->joinedRooms().isEmpty());
        QCOMPARE(session.rooms->pendingJoins(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(holdings(*session.rooms), idle, TimeoutMs);
        QVERIFY(session.client->isOnline());

        // And the next join works.
        session.peers.server.countFrames(FakeOscarServer::CutScope::Services);
        for (QSignalSpy* spy : {session.joined.get(), session.messages.get(), session.errors.get(), session.left.get()})
            spy->clear();
        QVERIFY(session.run());
    }
};

ORVEL_TEST_MAIN(TestRoomFaults)
#include "tst_roomfaults.moc"
