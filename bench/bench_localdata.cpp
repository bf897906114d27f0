// Prints how long the local data operations take on large inputs: history
// load and search, and backup encryption (dominated by key derivation).
#include "app/appidentity.h"
#include "storage/chathistory.h"
#include "storage/portablebackup.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Runs the work `runs` times, sorts the times and returns the middle one. With 5 runs that is
// index 2, the third fastest; with 3 runs it is index 1. The callers here pass 3 or 5.
double medianMs(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        // nsecsElapsed divided by 1e6 gives milliseconds and keeps the fraction below one
        // millisecond.
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Writes lines shaped exactly like appended ones, without one open per line.
void writeHistory(const QString& peer, int lines, const QString& marker)
{
    QFile file(ChatHistory::historyPath(peer));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
    QByteArray chunk;
    for (int i = 0; i < lines; ++i) {
        const QString text = i == lines / 2 ? marker : QStringLiteral("message number %1 with some ordinary words").arg(i);
        // Odd lines are outgoing from "me" and even lines come from the peer. The text goes in
        // unescaped, which only works because none of these strings holds a quote or a backslash.
        chunk += "{\"outgoing\":" + QByteArray(i % 2 ? "true" : "false") + ",\"peer\":\"" + peer.toUtf8()
            + "\",\"sender\":\"" + (i % 2 ? QByteArray("me") : peer.toUtf8()) + "\",\"text\":\"" + text.toUtf8()
            + "\",\"timestamp\":\"2024-03-01T12:00:00.000Z\"}\n";
        // Writes in batches of about 1 MiB, so the buffer stays bounded however many lines are
        // asked for. The last partial batch is written after the loop.
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
}

} // namespace

int main(int argc, char** argv)
{
    TestEnvironment::isolate();
    QCoreApplication app(argc, argv);
    AppIdentity::apply();
    ChatHistory::setCurrentAccount(QStringLiteral("bench account"));

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 2000; ++i) {
        ChatHistoryEntry entry;
        entry.timestamp = QDateTime::currentDateTime();
        entry.peer = QStringLiteral("append peer");
        entry.sender = entry.peer;
        entry.text = QStringLiteral("appended line %1").arg(i);
        ChatHistory::append(entry);
    }
    // The timer covers all 2000 appends, so dividing by 2000 gives the cost of one entry.
    std::printf("history append (open, write, close):  %.3f ms per entry\n", timer.nsecsElapsed() / 1e6 / 2000);

    writeHistory(QStringLiteral("big peer"), 100000, QStringLiteral("middle"));
    qsizetype loaded = 0;
    // The limit of 2000 is checked by the exit code, which requires exactly 2000 loaded entries.
    const double loadMs = medianMs(5, [&] { loaded = ChatHistory::load(QStringLiteral("big peer"), 2000).size(); });
    std::printf("history load(peer, 2000), 100000-line file:  %.1f ms (median of 5, %lld entries)\n", loadMs,
                static_cast<long long>(loaded));

    ChatHistory::setCurrentAccount(QStringLiteral("search account"));
    for (int i = 0; i < 50; ++i)
        writeHistory(QStringLiteral("peer%1").arg(i), 10000, QStringLiteral("a rare NeedleWord here"));
    qsizetype found = 0;
    // The files hold "NeedleWord" but the query is lowercase. The exit code expects 50 hits, one
    // per file, so the search must match regardless of case.
    const double searchMs = medianMs(3, [&] { found = ChatHistory::search(QStringLiteral("needleword"), 0).size(); });
    std::printf("history search, 50 files x 10000 lines, one hit per file:  %.1f ms (median of 3, %lld hits)\n",
                searchMs, static_cast<long long>(found));
    // Starts at -1, so a search that never finished prints -1 rather than 0.
    qsizetype none = -1;
    const double missMs = medianMs(3, [&] { none = ChatHistory::search(QStringLiteral("zebra"), 0).size(); });
    std::printf("history search, 50 files x 10000 lines, no hit:  %.1f ms (median of 3, %lld hits)\n", missMs,
                static_cast<long long>(none));

    {
        // Scoped so the QSettings object is destroyed, and its values synced, before the export
        // reads them. The 200 keys give the backup a payload of some size.
        QSettings settings;
        for (int i = 0; i < 200; ++i)
            settings.setValue(QStringLiteral("bench/key%1").arg(i), QStringLiteral("value %1").arg(i));
    }
    const QByteArray payload = PortableBackup::exportJson();
    const QString password = QStringLiteral("bench password");
    QByteArray blob;
    // Decryption must come second because it uses the blob from the last encrypt run.
    const double encryptMs = medianMs(5, [&] { blob = PortableBackup::encrypt(payload, password, nullptr); });
    QByteArray plain;
    const double decryptMs = medianMs(5, [&] { plain = PortableBackup::decrypt(blob, password, nullptr); });
    std::printf("backup encrypt, %lld-byte payload:  %.1f ms (median of 5)\n", static_cast<long long>(payload.size()),
                encryptMs);
    std::printf("backup decrypt:  %.1f ms (median of 5, %s)\n", decryptMs, plain == payload ? "round trip ok" : "MISMATCH");
    // Only the round trip, the load count and the hit count decide the exit status. Timings and
    // the miss search do not.
    return plain == payload && loaded == 2000 && found == 50 ? 0 : 1;
}
