// 1,000 incoming messages into the open conversation of a peer whose history
// has 100,000 lines, through the program's whole object graph signed in to
// the fake server: messages per second and the longest stall of the GUI
// thread while they arrive. Goals: at least 2,000 messages/s, no stall over 50 ms.
#include "app/appgraph.h"
#include "app/routing.h"
#include "app/soundoutput.h"
#include "oscar/oscarclient.h"
#include "storage/chathistory.h"
#include "support/appgraphfixture.h"
#include "support/testenvironment.h"
#include "ui/chatwindow.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QListWidget>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int kHistoryLines = 100000;
constexpr int kMessages = 1000;
constexpr int kRounds = 3;

// Counts the sounds asked for and plays nothing. The fixture's recorder reads
// every file it is handed, which the platform's asynchronous playback does
// not do on the GUI thread: measured here, it would be the test double's cost.
class CountingSoundOutput final : public SoundOutput
{
public:
    explicit CountingSoundOutput(int& plays)
        : m_plays(plays)
    {
    }
    void playWaveFile(const QString&) override { ++m_plays; }

private:
    int& m_plays;
};

// A few real lines written by the store, repeated up to the wanted length.
bool fillHistory(const QString& peer, const QString& local)
{
    const QStringList samples{
        QStringLiteral("hey, are you around?"),
        QStringLiteral("Sure — what's up?"),
        QStringLiteral("Did you see the new build? https://example.org/builds/0.13.5 has the fixes"),
        QStringLiteral("<b>Yes!</b> the <i>room list</i> finally keeps my favourites"),
        QStringLiteral("ok\nsee you\nlater"),
    };
    const QDateTime start = QDateTime::currentDateTime().addDays(-30);
    for (int i = 0; i < samples.size(); ++i) {
        ChatHistoryEntry entry;
        entry.timestamp = start.addSecs(i * 37);
        entry.peer = peer;
        entry.outgoing = i % 2 == 1;
        entry.sender = entry.outgoing ? local : peer;
        entry.text = samples.at(i);
        ChatHistory::append(entry);
    }
    QFile file(ChatHistory::historyPath(peer));
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const QByteArray lines = file.readAll();
    const qsizetype perRound = lines.count('\n');
    QByteArray all;
    all.reserve(lines.size() * (kHistoryLines / perRound + 1));
    for (qsizetype written = 0; written < kHistoryLines; written += perRound)
        all += lines;
    file.seek(0);
    file.write(all);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    TestEnvironment::isolate();
    QApplication app(argc, argv);
    AppIdentity::apply();

    AppGraphFixture fixture;
    fixture.start();
    if (!fixture.signIn()) {
        std::fprintf(stderr, "sign-in to the fake server failed\n");
        return 1;
    }
    int sounds = 0;
    SoundOutput::install(std::make_unique<CountingSoundOutput>(sounds));
    const QString peer = QStringLiteral("Jane Doe");
    if (!fillHistory(peer, fixture.screenName)) {
        std::fprintf(stderr, "could not write the history\n");
        return 1;
    }
    std::printf("history of %s: %lld lines\n", qPrintable(peer),
                qlonglong(ChatHistory::load(peer, 0).size()));

    MainWindow* main = fixture.graph->mainWindow.get();
    ChatWindow* window = openConversation(*fixture.graph, fixture.state, peer);
    main->show();
    QApplication::processEvents();
    auto* list = window->findChild<QListWidget*>(QStringLiteral("messageList"));
    const int rowsBefore = list->count();

    OscarClient* client = fixture.graph->oscarClient.get();
    for (int round = 1; round <= kRounds; ++round) {
        // The longest gap between two turns of the event loop is the stall.
        QElapsedTimer sinceTick;
        qint64 longestStall = 0;
        QTimer heartbeat;
        heartbeat.setInterval(1);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            longestStall = std::max(longestStall, sinceTick.nsecsElapsed());
            sinceTick.restart();
        });

        // One message per turn of the event loop, as the socket delivers them.
        int delivered = 0;
        QEventLoop loop;
        std::function<void()> deliverNext = [&] {
            emit client->messageReceived(peer, QStringLiteral("incoming message %1 of round %2").arg(delivered).arg(round));
            if (++delivered == kMessages)
                loop.quit();
            else
                QTimer::singleShot(0, &loop, deliverNext);
        };
        QElapsedTimer elapsed;
        elapsed.start();
        sinceTick.start();
        heartbeat.start();
        QTimer::singleShot(0, &loop, deliverNext);
        loop.exec();
        // What the last messages left for later: layout, scrolling, painting.
        QApplication::processEvents();
        heartbeat.stop();
        const double seconds = elapsed.nsecsElapsed() / 1e9;
        std::printf("round %d: %d messages in %.3f s = %.0f messages/s (goal >= 2000); longest GUI-thread stall "
                    "%.1f ms (goal <= 50 ms); rows %d\n",
                    round, kMessages, seconds, kMessages / seconds, longestStall / 1e6, list->count());
    }
    if (list->count() != rowsBefore + kRounds * kMessages) {
        std::fprintf(stderr, "messages went missing: %d rows\n", list->count());
        return 1;
    }
    if (sounds < kRounds * kMessages) {
        std::fprintf(stderr, "only %d message sounds for %d messages\n", sounds, kRounds * kMessages);
        return 1;
    }
    const qsizetype stored = ChatHistory::load(peer, 0).size();
    if (stored != kHistoryLines + kRounds * kMessages) {
        std::fprintf(stderr, "history holds %lld lines, not %d\n", qlonglong(stored), kHistoryLines + kRounds * kMessages);
        return 1;
    }
    return 0;
}
