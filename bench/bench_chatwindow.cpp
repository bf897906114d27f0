// Opening a conversation with 2,000 stored messages: time of loadStoredHistory
// alone, time until the window has laid out and painted, and the memory the
// rows cost. Goal: under 300 ms to open.
#include "ui/chatwindow.h"

#include "app/appidentity.h"
#include "storage/chathistory.h"
#include "support/testenvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>
#include <ctime>

namespace {

// Returns the VmRSS figure of /proc/self/status, which that file gives in kB, or -1 when the file
// cannot be opened or has no such line; without procfs the memory figures then print as 0 and -1.
long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// CPU time of this process: on a shared machine wall time also counts other
// programs' turns, so both are printed.
double cpuMilliseconds()
{
    // This clock counts CPU time used by every thread of the process, so time spent waiting does
    // not count.
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Writes count entries for one peer through the history store itself. Timestamps start ten days
// back and are 37 s apart, so 2,000 entries span about 20.5 hours.
void fillHistory(const QString& peer, const QString& local, int count)
{
    const QStringList samples{
        QStringLiteral("hey, are you around?"),
        QStringLiteral("Sure — what's up?"),
        QStringLiteral("Did you see the new build? https://example.org/builds/0.13.5 has the fixes we talked about"),
        QStringLiteral("<b>Yes!</b> the <i>room list</i> finally keeps my favourites"),
        QStringLiteral("Long one: Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
                       "incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud."),
        QStringLiteral("ok\nsee you\nlater"),
    };
    QDateTime time = QDateTime::currentDateTime().addDays(-10);
    for (int i = 0; i < count; ++i) {
        ChatHistoryEntry entry;
        entry.timestamp = time.addSecs(i * 37);
        entry.peer = peer;
        // Every third entry (i = 1, 4, 7, …) is outgoing, so both sender sides are present.
        entry.outgoing = i % 3 == 1;
        entry.sender = entry.outgoing ? local : peer;
        // The running number keeps every text distinct even though the six samples repeat.
        entry.text = samples.at(i % samples.size()) + QStringLiteral(" #%1").arg(i);
        ChatHistory::append(entry);
    }
}

} // namespace

int main(int argc, char** argv)
{
    TestEnvironment::isolate();
    QApplication app(argc, argv);
    AppIdentity::apply();

    const QString peer = QStringLiteral("Jane Doe");
    const QString local = QStringLiteral("bench user");
    const int count = 2000;
    ChatHistory::setCurrentAccount(local);
    fillHistory(peer, local, count);

    {
        // Times the store alone, with no widget, as a baseline for the loadStoredHistory figure
        // below.
        QElapsedTimer timer;
        timer.start();
        const auto entries = ChatHistory::load(peer, count);
        std::printf("ChatHistory::load of %lld entries alone: %.1f ms\n", qlonglong(entries.size()),
                    timer.nsecsElapsed() / 1e6);
    }

    // Each round builds and then deletes its own host and window, so the three rounds can be
    // compared.
    for (int round = 1; round <= 3; ++round) {
        const long before = residentKilobytes();
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = cpuMilliseconds();
        // Hosted like the routing hosts it: in a page of the main window.
        auto* host = new QWidget;
        host->resize(430, 650);
        auto* hostLayout = new QVBoxLayout(host);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        auto* window = new ChatWindow(peer, host);
        hostLayout->addWidget(window);
        window->setLocalScreenName(local);
        host->show();
        // Showing the empty window before the split means "window" measures creating and showing
        // it without any history.
        QApplication::processEvents();
        const qint64 shown = timer.nsecsElapsed();
        window->loadStoredHistory();
        const qint64 loaded = timer.nsecsElapsed();
        // Layout, the deferred scroll and the first paint at the bottom.
        QApplication::processEvents();
        // repaint paints at once instead of queueing an update, so the first paint falls inside
        // the measured time.
        window->repaint();
        QApplication::processEvents();
        const qint64 painted = timer.nsecsElapsed();
        const double cpu = cpuMilliseconds() - cpuStart;
        const long after = residentKilobytes();

        // Found by object name; without a child named messageList this is null and the lines below
        // dereference it.
        auto* list = window->findChild<QListWidget*>(QStringLiteral("messageList"));
        std::printf("round %d: %d rows; window %.1f ms, loadStoredHistory %.1f ms, open until painted %.1f ms "
                    "(goal < 300 ms), CPU %.1f ms; resident +%ld KiB (%ld KiB total)\n",
                    round, list->count(), shown / 1e6, (loaded - shown) / 1e6, painted / 1e6, cpu, after - before,
                    after);

        // Scrolling through the whole conversation.
        timer.restart();
        // Starts at the bottom, where the window opened, and steps up one viewport height per
        // pass; repainting each step forces that page to be painted before moving on.
        for (int value = list->verticalScrollBar()->maximum(); value >= 0; value -= list->viewport()->height()) {
            list->verticalScrollBar()->setValue(value);
            list->viewport()->repaint();
        }
        std::printf("         scrolling to the top, one page at a time: %.1f ms\n", timer.nsecsElapsed() / 1e6);

        timer.restart();
        // Narrowing the host by 40 px makes the rows wrap anew.
        host->resize(host->width() - 40, host->height());
        QApplication::processEvents();
        list->doItemsLayout(); // every bubble is measured again at the new width
        list->viewport()->repaint();
        std::printf("         relayout after a width change: %.1f ms\n", timer.nsecsElapsed() / 1e6);
        // Deleting the host also deletes the chat window, its child, before the next round.
        delete host;
    }
    return 0;
}
