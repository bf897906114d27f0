// The sign-on burst of a big account: 5,000 buddies in 40 groups, then 5,000
// presence reports arriving in batches (one batch per turn of the event loop,
// as socket reads deliver them). Prints the GUI-thread time of each phase and
// the longest single turn.
//   bench_buddylist [reports per turn ...]   (default: 1 25 100 1000)
// Each batch size runs with reads back to back and with 2 ms between reads.
#include "ui/buddylistwindow.h"
#include "support/testenvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int buddyCount = 5000;
constexpr int groupCount = 40;

// Feedbag names come back normalised; arrivals carry the owner's formatting.
QString storedName(int i) { return QStringLiteral("buddy%1").arg(i, 4, 10, QLatin1Char('0')); }
QString arrivalName(int i)
{
    return i % 2 ? QStringLiteral("Buddy %1").arg(i, 4, 10, QLatin1Char('0')) : storedName(i);
}

struct Figures
{
    double totalMs = 0;
    double longestMs = 0;
    int turns = 0;
    int slowTurns = 0; // over 1 ms
};

double turn(const std::function<void()>& work, Figures& figures)
{
    QElapsedTimer clock;
    clock.start();
    work();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const double ms = clock.nsecsElapsed() / 1e6;
    figures.totalMs += ms;
    figures.longestMs = std::max(figures.longestMs, ms);
    ++figures.turns;
    figures.slowTurns += ms > 1.0 ? 1 : 0;
    return ms;
}

void run(int perTurn, int gapMs)
{
    BuddyListWindow window;
    if (!qEnvironmentVariableIsSet("BENCH_HIDDEN"))
        window.show();
    QCoreApplication::processEvents();

    QList<BuddyListWindow::Buddy> buddies;
    buddies.reserve(buddyCount);
    for (int i = 0; i < buddyCount; ++i) {
        BuddyListWindow::Buddy b;
        b.screenName = storedName(i);
        b.group = QStringLiteral("Group %1").arg(i % groupCount);
        buddies.append(b);
    }
    Figures load;
    turn([&] { window.setBuddies(buddies); }, load);

    Figures burst;
    for (int start = 0; start < buddyCount; start += perTurn) {
        // The network's pace between reads is not GUI time.
        if (gapMs > 0)
            QThread::msleep(gapMs);
        turn([&] {
            for (int i = start; i < std::min(buddyCount, start + perTurn); ++i)
                window.updatePresence(arrivalName(i), true, i % 7 == 0, i % 11 == 0 ? 12 : 0);
        }, burst);
    }
    // Until the tree shows the last report.
    while (window.isRefreshPending()) {
        QThread::msleep(2);
        turn([] {}, burst);
    }
    std::printf("%5d reports/turn, %d ms between reads: list load %.1f ms; burst %.1f ms total over %d turns, longest turn %.1f ms (%d turns over 1 ms)\n",
                perTurn, gapMs, load.totalMs, burst.totalMs, burst.turns, burst.longestMs, burst.slowTurns);
}

} // namespace

int main(int argc, char** argv)
{
    TestEnvironment::isolate();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QList<int> batches;
    for (int i = 1; i < argc; ++i)
        batches.append(std::max(1, QString::fromLocal8Bit(argv[i]).toInt()));
    if (batches.isEmpty())
        batches = {1, 25, 100, 1000};
    std::printf("buddy list: %d buddies in %d groups, %d presence reports (goal: < 500 ms total, no turn > 100 ms)\n",
                buddyCount, groupCount, buddyCount);
    for (int gapMs : {0, 2})
        for (int perTurn : batches)
            run(perTurn, gapMs);
    return 0;
}
