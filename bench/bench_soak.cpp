// Sign-on and sign-off, over and over, through the whole program (object
// graph and routing as at start, offscreen) against the fake server on
// loopback. Each cycle signs in through the login window's request, waits
// for the buddy list, exchanges one message with a second account, and signs
// out through the settings page's request. Prints the resident set size at
// the start, every 50 cycles and after the last: it should stay flat.
//   bench_soak [cycles]   (default 200)
#include "app/appgraph.h"
#include "app/appidentity.h"
#include "app/routing.h"
#include "app/routingstate.h"
#include "oscar/oscarclient.h"
#include "support/fakeoscarserver.h"
#include "support/recordingnotifier.h"
#include "support/recordingsoundoutput.h"
#include "support/scripteddialogs.h"
#include "support/testenvironment.h"
#include "ui/loginwindow.h"
#include "ui/mainwindow.h"
#include "ui/settingspage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {
const QString account = QStringLiteral("Alice Example");
const QString password = QStringLiteral("alicepass");
const QString peerName = QStringLiteral("bobtest");
constexpr int TimeoutMs = 10000;

// Resident set size in kB, from the second field of /proc/self/statm (pages).
long residentKb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    if (fields.size() < 2)
        return -1;
    return fields.at(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

// RSS as it is, and after handing the allocator's free pages back to the
// system: growth that only the first figure shows is memory the allocator
// keeps for reuse, not memory the program holds.
struct Reading
{
    long rss = 0;
    long trimmed = 0;
};

Reading reading()
{
    Reading r;
    r.rss = residentKb();
    malloc_trim(0);
    r.trimmed = residentKb();
    return r;
}

void report(const char* when, const Reading& now, const Reading& start)
{
    std::printf("  RSS %s: %ld kB (%+ld kB), after trimming free heap %ld kB (%+ld kB)\n", when, now.rss,
                now.rss - start.rss, now.trimmed, now.trimmed - start.trimmed);
}

QList<FakeFeedbagItem> smallFeedbag()
{
    QList<FakeFeedbagItem> items;
    OscarWriter members;
    for (int i = 0; i < 20; ++i) {
        const quint16 itemId = quint16(i + 1);
        members.u16(itemId);
        items.append({QStringLiteral("buddy%1").arg(i), 1, itemId, 0x0000, {}});
    }
    items.append({peerName, 1, 21, 0x0000, {}});
    members.u16(21);
    items.append({QStringLiteral("Buddies"), 1, 0, 0x0001, OscarWriter().tlv(0x00C8, members.data()).data()});
    items.append({QString(), 0, 0, 0x0001, OscarWriter().tlv(0x00C8, OscarWriter().u16(1).data()).data()});
    return items;
}

bool waitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, TimeoutMs);
}
} // namespace

int main(int argc, char** argv)
{
    TestEnvironment::isolate();
    QApplication app(argc, argv);
    AppIdentity::apply();
    const int cycles = argc >= 2 ? std::max(50, QByteArray(argv[1]).toInt()) : 200;

    FakeOscarServer server;
    if (!server.listen()) {
        std::fprintf(stderr, "fake server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    server.addAccount(account, password);
    server.addAccount(peerName, QStringLiteral("bobpass"));
    server.account(account)->feedbag = smallFeedbag();
    RecordingSoundOutput::install();

    OscarClient peer;
    peer.connectToOscar(peerName, QStringLiteral("bobpass"), QStringLiteral("127.0.0.1"), server.loginPort());
    if (!waitFor([&] { return peer.isOnline() && server.session(peerName); })) {
        std::fprintf(stderr, "the second account did not sign on\n");
        return 1;
    }
    QSignalSpy peerMessages(&peer, &OscarClient::messageReceived);

    RoutingState state;
    AppGraph graph(std::make_unique<ScriptedDialogs>(), std::make_unique<RecordingNotifier>());
    connectAllRouting(graph, state);
    presentLoginWindow(graph, state);
    OscarClient* client = graph.oscarClient.get();
    QSignalSpy loaded(client, &OscarClient::buddyListLoaded);

    std::printf("%d sign-on/sign-off cycles through the program against the fake server, offscreen\n", cycles);
    const Reading start = reading();
    report("at start", start, start);
    Reading after50;
    QElapsedTimer clock;
    clock.start();
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        loaded.clear();
        peerMessages.clear();
        emit graph.loginWindow->signInRequested(account, password, QStringLiteral("127.0.0.1"), server.loginPort(),
                                                false);
        if (!waitFor([&] { return client->isOnline() && !loaded.isEmpty() && server.session(account); })) {
            std::fprintf(stderr, "cycle %d: sign-on did not complete (%s)\n", cycle, qPrintable(client->stage()));
            return 1;
        }
        client->sendMessage(peerName, QStringLiteral("cycle %1").arg(cycle));
        if (!waitFor([&] { return !peerMessages.isEmpty(); })) {
            std::fprintf(stderr, "cycle %d: the message did not arrive\n", cycle);
            return 1;
        }
        emit graph.mainWindow->settingsPage->logoutRequested();
        if (!waitFor([&] { return !client->isOnline() && !server.session(account); })) {
            std::fprintf(stderr, "cycle %d: sign-off did not complete\n", cycle);
            return 1;
        }
        // The server keeps every frame for tests; that is not the client's memory.
        server.clearReceived();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (cycle % 50 == 0 && cycle < cycles) {
            const Reading now = reading();
            if (cycle == 50)
                after50 = now;
            report(qPrintable(QStringLiteral("after %1 cycles").arg(cycle)), now, start);
        }
    }
    const Reading end = reading();
    report(qPrintable(QStringLiteral("after %1 cycles").arg(cycles)), end, start);
    std::printf("  since cycle 50: %+ld kB, after trimming %+ld kB\n", end.rss - after50.rss,
                end.trimmed - after50.trimmed);
    std::printf("  %.1f ms per cycle\n", double(clock.elapsed()) / cycles);
    std::printf("  goal: no growth between cycle 50 and the end beyond noise (a few hundred kB)\n");
    peer.disconnectFromOscar();
    return 0;
}
