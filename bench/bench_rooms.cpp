// One room with 200 members receiving 10,000 messages from the fake server,
// which runs on its own thread so that what is measured is the client:
// messages per second through roomMessage, and the longest pause of the
// event loop (a 10 ms timer ticking on the GUI thread) while they arrive.

#include "app/appidentity.h"
#include "oscar/chatroomclient.h"
#include "oscar/oscarclient.h"
#include "support/fakeoscarchat.h"
#include "support/fakeoscarserver.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <functional>

namespace {
// The room is created with 199 listed members, "member 1" to "member 199". The join wait expects
// usersJoined to report at least 200 names in total.
constexpr int MemberCount = 200;
constexpr int MessageCount = 10000;
// One limit is shared by sign-on, the join and the whole message burst.
constexpr int TimeoutMs = 120000;
const QString RoomName = QStringLiteral("Crowd");

// Runs `work` on the server's thread and waits for it.
void onServer(FakeOscarServer* server, const std::function<void()>& work)
{
    // The caller blocks until the functor has run on the server's thread, so capturing locals by
    // reference is fine. Calling this from the server's own thread would deadlock.
    QMetaObject::invokeMethod(server, work, Qt::BlockingQueuedConnection);
}
}

int main(int argc, char** argv)
{
    TestEnvironment::isolate();
    QCoreApplication app(argc, argv);
    AppIdentity::apply();
    QTextStream out(stdout);

    QThread serverThread;
    auto* server = new FakeOscarServer;
    // The server must be moved before the thread starts. deleteLater on finished then destroys it
    // on its own thread once the thread quits.
    server->moveToThread(&serverThread);
    QObject::connect(&serverThread, &QThread::finished, server, &QObject::deleteLater);
    serverThread.start();
    bool listening = false;
    QString cookie;
    onServer(server, [&] {
        server->setAcceptAnyPassword(true);
        listening = server->listen();
        FakeOscarChatRooms* rooms = FakeOscarChatRooms::of(*server);
        cookie = rooms->createRoom(4, RoomName);
        for (int i = 1; i < MemberCount; ++i)
            rooms->addListedMember(cookie, QStringLiteral("member %1").arg(i));
    });
    if (!listening) {
        out << "fake server did not start\n";
        return 1;
    }
    quint16 loginPort = 0;
    onServer(server, [&] { loginPort = server->loginPort(); });

    OscarClient client;
    ChatRoomClient rooms(&client);
    client.connectToOscar(QStringLiteral("Reader"), QStringLiteral("password"), QStringLiteral("127.0.0.1"), loginPort);
    if (!QTest::qWaitFor([&] { return client.isOnline(); }, TimeoutMs)) {
        out << "sign-on failed: " << client.stage() << "\n";
        return 1;
    }

    int members = 0;
    bool joined = false;
    QObject::connect(&rooms, &ChatRoomClient::roomJoined, &app, [&] { joined = true; });
    QObject::connect(&rooms, &ChatRoomClient::usersJoined, &app,
                     [&](const QString&, const QStringList& names) { members += int(names.size()); });
    QObject::connect(&rooms, &ChatRoomClient::roomError, &app,
                     [&](const QString&, const QString& error) { out << "room error: " << error << "\n"; });
    rooms.join(RoomName, false);
    if (!QTest::qWaitFor([&] { return joined && members >= MemberCount; }, TimeoutMs)) {
        out << "join failed (" << members << " members seen)\n";
        return 1;
    }

    int received = 0;
    QObject::connect(&rooms, &ChatRoomClient::roomMessage, &app, [&] { ++received; });
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    // Each tick records the time since the previous one. lastTick starts at 0 and the clock starts
    // just before the ticker, so the first gap is measured from the start.
    QObject::connect(&ticker, &QTimer::timeout, &app, [&] {
        const qint64 now = clock.elapsed();
        longestGap = qMax(longestGap, now - lastTick);
        lastTick = now;
    });

    clock.start();
    ticker.start();
    // No connection type is given and the server lives on another thread, so this is queued and
    // returns at once. Delivery then overlaps receipt.
    QMetaObject::invokeMethod(server, [&] {
        FakeOscarChatRooms* chat = FakeOscarChatRooms::of(*server);
        for (int i = 0; i < MessageCount; ++i) {
            // The sender cycles through members 1 to 199: i = 198 gives member 199 and i = 199
            // wraps back to member 1.
            chat->deliver(cookie, QStringLiteral("member %1").arg(1 + i % (MemberCount - 1)),
                          QStringLiteral("<HTML><BODY>message %1 for the whole room</BODY></HTML>").arg(i));
        }
    });
    // A plain event loop: QTest's waits sleep between rounds and would show up as pauses.
    QEventLoop loop;
    // This connection comes after the counter's, and both run directly on this thread in that
    // order. So `received` already counts the current message when it is tested.
    QObject::connect(&rooms, &ChatRoomClient::roomMessage, &loop, [&] {
        if (received >= MessageCount)
            loop.quit();
    });
    // Ends the loop even if messages go missing; `complete` is then false.
    QTimer::singleShot(TimeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    const bool complete = received >= MessageCount;
    const qint64 elapsedNs = clock.nsecsElapsed();
    ticker.stop();
    // Also counts the stretch from the last tick to now, so a stall at the very end is not lost.
    const qint64 gap = qMax(longestGap, clock.elapsed() - lastTick);

    const double seconds = double(elapsedNs) / 1e9;
    out << "room: " << members << " members; messages received: " << received << " of " << MessageCount << "\n";
    // For example, 10000 messages in 2.5 s prints 4000 messages/s.
    out << QString::asprintf("throughput: %.0f messages/s (%.3f s)\n", received / seconds, seconds);
    out << "longest pause of the event loop while receiving: " << gap << " ms (10 ms timer)\n";
    out.flush();

    // The client side disconnects first, then the server closes its connections on its own thread.
    // Quitting the thread triggers the server's deleteLater.
    rooms.disconnectAll();
    client.disconnectFromOscar();
    onServer(server, [&] { server->closeAllConnections(); });
    serverThread.quit();
    serverThread.wait();
    return complete ? 0 : 1;
}
