// Sign-on of an account with 5,000 buddies in 40 groups through the whole
// program (object graph and routing as at start, offscreen) against the fake
// server, which runs on its own thread so its work does not count as a stall
// of the client. At client ready the server reports all 5,000 buddies online.
// Measures from the sign-in request until the buddy list page holds every
// buddy, every report has been applied and the page has redrawn, and the
// longest stall of the GUI thread (the largest gap between ticks of a 1 ms
// timer) over that time.
//   bench_signon [runs] [buddies]   (default 3 runs, 5,000 buddies)
// The server splits a long buddy list over several replies, as deployed
// servers do. On a busy machine the wall-clock gap also counts the time other
// processes had the core, so each stall is also given as the CPU time the GUI
// thread spent in it: that part is the program's own.
#include "app/appgraph.h"
#include "app/routing.h"
#include "app/routingstate.h"
#include "oscar/oscarclient.h"
#include "support/fakeoscarserver.h"
#include "support/recordingnotifier.h"
#include "support/scripteddialogs.h"
#include "support/testenvironment.h"
#include "ui/buddylistwindow.h"
#include "ui/loginwindow.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <cstdio>

namespace {

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

int buddyCount = 5000;
constexpr int groupCount = 40;
const QString account = QStringLiteral("Big Account");
const QString password = QStringLiteral("bigpass");

QString buddyName(int i) { return QStringLiteral("buddy%1").arg(i, 4, 10, QLatin1Char('0')); }

QByteArray memberTlv(const QList<quint16>& ids)
{
    OscarWriter members;
    for (quint16 id : ids)
        members.u16(id);
    return OscarWriter().tlv(0x00C8, members.data()).data();
}

QList<FakeFeedbagItem> bigFeedbag()
{
    QList<FakeFeedbagItem> items;
    QList<quint16> groupIds;
    for (int g = 0; g < groupCount; ++g) {
        const quint16 groupId = quint16(g + 1);
        groupIds << groupId;
        QList<quint16> members;
        for (int i = g; i < buddyCount; i += groupCount) {
            const quint16 itemId = quint16(i + 1);
            members << itemId;
            items.append({buddyName(i), groupId, itemId, 0x0000, {}});
        }
        items.append({QStringLiteral("Group %1").arg(g + 1), groupId, 0, 0x0001, memberTlv(members)});
    }
    items.append({QString(), 0, 0, 0x0001, memberTlv(groupIds)});
    return items;
}

QByteArray arrival(int i, quint32 signOnTime)
{
    OscarWriter tlvs;
    tlvs.tlvU16(0x0001, 0x0011).tlvU32(0x0003, signOnTime);
    OscarWriter info;
    info.bytes8(buddyName(i).toLatin1()).u16(0).u16(2).bytes(tlvs.data());
    return info.data();
}

// The fake server, living on its own thread.
class ServerThread : public QThread
{
public:
    quint16 port = 0;

    void startAndWait()
    {
        start();
        while (!m_ready.loadAcquire())
            QThread::msleep(5);
    }

protected:
    void run() override
    {
        FakeOscarServer server;
        server.addAccount(account, password);
        server.account(account)->feedbag = bigFeedbag();
        QObject::connect(&server, &FakeOscarServer::sessionSignedOn, &server, [](FakeOscarConnection* session) {
            const quint32 now = quint32(QDateTime::currentSecsSinceEpoch());
            for (int i = 0; i < buddyCount; ++i)
                session->sendSnac(0x0003, 0x000B, arrival(i, now));
        });
        server.listen();
        port = server.loginPort();
        m_ready.storeRelease(1);
        exec();
    }

private:
    QAtomicInt m_ready;
};

struct Figures
{
    double connectedMs = 0;
    double listMs = -1; // stays -1 when the list never arrived
    double totalMs = 0;
    double longestStallMs = 0;
    double longestStallCpuMs = 0; // GUI-thread CPU time within the longest busy gap
    int stallsOver100Ms = 0;
};

Figures signOnOnce(quint16 port)
{
    RoutingState state;
    AppGraph graph(std::make_unique<ScriptedDialogs>(), std::make_unique<RecordingNotifier>());
    connectAllRouting(graph, state);
    BuddyListWindow* page = graph.mainWindow->buddyListPage;

    Figures figures;
    QElapsedTimer clock;
    QElapsedTimer sinceTick;
    double cpuAtTick = threadCpuMs();
    QObject::connect(graph.oscarClient.get(), &OscarClient::connected, page,
                     [&] { figures.connectedMs = clock.nsecsElapsed() / 1e6; });
    QObject::connect(graph.oscarClient.get(), &OscarClient::buddyListLoaded, page,
                     [&] { figures.listMs = clock.nsecsElapsed() / 1e6; });

    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const double gap = sinceTick.nsecsElapsed() / 1e6;
        sinceTick.restart();
        const double cpu = threadCpuMs();
        figures.longestStallMs = std::max(figures.longestStallMs, gap);
        figures.longestStallCpuMs = std::max(figures.longestStallCpuMs, cpu - cpuAtTick);
        cpuAtTick = cpu;
        figures.stallsOver100Ms += gap > 100 ? 1 : 0;
        if (page->buddies().size() == buddyCount && state.roster.onlineCount() == buddyCount && !page->isRefreshPending()) {
            figures.totalMs = clock.nsecsElapsed() / 1e6;
            loop.quit();
        }
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);

    clock.start();
    sinceTick.start();
    cpuAtTick = threadCpuMs();
    tick.start();
    emit graph.loginWindow->signInRequested(account, password, QStringLiteral("127.0.0.1"), port, false);
    loop.exec();
    tick.stop();
    if (figures.totalMs == 0)
        std::fprintf(stderr, "timed out: %lld buddies shown, %d online\n", qint64(page->buddies().size()),
                     state.roster.onlineCount());
    graph.oscarClient->disconnectFromOscar();
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    TestEnvironment::isolate();
    QApplication app(argc, argv);
    const int runs = argc >= 2 ? std::max(1, QByteArray(argv[1]).toInt()) : 3;
    if (argc >= 3)
        buddyCount = std::clamp(QByteArray(argv[2]).toInt(), groupCount, 30000);
    ServerThread server;
    server.startAndWait();

    std::printf("sign-on of %d buddies in %d groups, all reported online at client ready, offscreen\n", buddyCount,
                groupCount);
    for (int i = 0; i < runs; ++i) {
        const Figures f = signOnOnce(server.port);
        if (f.listMs < 0)
            std::printf("  run %d: the buddy list reply did not arrive\n", i + 1);
        std::printf("  run %d: connected %.1f ms, list loaded %.1f ms, all shown and applied %.1f ms "
                    "(burst after sign-on %.1f ms); longest GUI stall %.1f ms (longest GUI-thread CPU between "
                    "ticks %.1f ms), stalls over 100 ms: %d\n",
                    i + 1, f.connectedMs, f.listMs, f.totalMs, f.totalMs - f.connectedMs, f.longestStallMs,
                    f.longestStallCpuMs, f.stallsOver100Ms);
        QCoreApplication::processEvents();
    }
    std::printf("  goals: burst under 500 ms, no stall over 100 ms\n");
    server.quit();
    server.wait();
    return 0;
}
