// Cutting and dispatching small SNACs, delivered in one read and in 1-byte
// pieces. Prints frames per second and MB/s for each. Every dispatched SNAC
// writes two event-log lines; the "event log off" line shows their cost, and
// the last line compares the best of several alternating one-read runs with
// the log on and off.
//   bench_flap [frames]   (default 100000; fewer for a run under callgrind)

#include "app/appidentity.h"
#include "oscar/oscarclient.h"
#include "support/oscarclienttestaccess.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <functional>

namespace {
// The event log must cost at most a fifth of dispatching.
constexpr double GoalLogOnShare = 0.80;
constexpr int ComparisonRounds = 5;

QByteArray buildStream(int frameCount)
{
    QByteArray stream;
    // SNAC 0x0013/0x000F sets a stage: one table lookup, two event-log lines.
    const QByteArray payload = OscarWire::snac(0x0013, 0x000F, 0, QByteArray::fromHex("0000"));
    for (int i = 0; i < frameCount; ++i)
        stream.append(OscarWire::frame(2, quint16(i), payload));
    return stream;
}

void report(QTextStream& out, const QString& label, qint64 nanoseconds, qsizetype bytes, int frames)
{
    const double seconds = double(nanoseconds) / 1e9;
    out << qSetFieldWidth(46) << Qt::left << label << qSetFieldWidth(0) << QString::asprintf(
               "%10.0f frames/s %8.2f MB/s  (%d frames, %.3f s)\n", frames / seconds,
               double(bytes) / 1e6 / seconds, frames, seconds);
    out.flush();
}

qint64 timed(const std::function<void()>& run)
{
    QElapsedTimer timer;
    timer.start();
    run();
    return timer.nsecsElapsed();
}

// Returns the frames per second.
double benchDispatch(QTextStream& out, const QByteArray& stream, int frameCount, int pieceSize, const QString& label)
{
    OscarClient client;
    OscarClientTestAccess::setPhase(client, OscarClient::Phase::Online);
    int stages = 0;
    QObject::connect(&client, &OscarClient::stageChanged, &client, [&stages] { ++stages; });
    const qint64 ns = timed([&] {
        if (pieceSize <= 0) {
            OscarClientTestAccess::receive(client, stream);
            return;
        }
        for (qsizetype pos = 0; pos < stream.size(); pos += pieceSize)
            OscarClientTestAccess::receive(client, stream.mid(pos, pieceSize));
    });
    if (stages != frameCount)
        out << "  !! dispatched " << stages << " of " << frameCount << "\n";
    if (!label.isEmpty())
        report(out, label, ns, stream.size(), stages);
    return stages / (double(ns) / 1e9);
}
}

int main(int argc, char** argv)
{
    TestEnvironment::isolate();
    QCoreApplication app(argc, argv);
    AppIdentity::apply();
    QTextStream out(stdout);
    const int frameCount = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : 100000;
    const QByteArray stream = buildStream(frameCount);
    out << "stream: " << frameCount << " SNAC frames, " << stream.size() << " bytes\n";

    {
        FlapBuffer buffer;
        OscarFlap flap;
        int frames = 0;
        const qint64 ns = timed([&] {
            buffer.append(stream);
            while (buffer.take(flap) == FlapBuffer::Result::Frame)
                ++frames;
        });
        report(out, QStringLiteral("cut only, one read"), ns, stream.size(), frames);
    }
    {
        FlapBuffer buffer;
        OscarFlap flap;
        int frames = 0;
        const qint64 ns = timed([&] {
            for (qsizetype pos = 0; pos < stream.size(); ++pos) {
                buffer.append(stream.mid(pos, 1));
                while (buffer.take(flap) == FlapBuffer::Result::Frame)
                    ++frames;
            }
        });
        report(out, QStringLiteral("cut only, 1-byte pieces"), ns, stream.size(), frames);
    }

    OscarClient::setEventLogEnabled(true);
    benchDispatch(out, stream, frameCount, 0, QStringLiteral("cut + dispatch, one read"));
    benchDispatch(out, stream, frameCount, 1, QStringLiteral("cut + dispatch, 1-byte pieces"));
    OscarClient::setEventLogEnabled(false);
    benchDispatch(out, stream, frameCount, 0, QStringLiteral("cut + dispatch, one read, event log off"));

    // Alternating, so a busy machine slows both sides alike; the best run of
    // each is the one least disturbed.
    double bestOn = 0;
    double bestOff = 0;
    for (int round = 0; round < ComparisonRounds; ++round) {
        OscarClient::setEventLogEnabled(true);
        bestOn = std::max(bestOn, benchDispatch(out, stream, frameCount, 0, {}));
        OscarClient::setEventLogEnabled(false);
        bestOff = std::max(bestOff, benchDispatch(out, stream, frameCount, 0, {}));
    }
    OscarClient::setEventLogEnabled(true);
    const double share = bestOn / bestOff;
    out << QString::asprintf("event log on / off, one read, best of %d: %.0f / %.0f frames/s = %.1f %%  "
                             "(goal: log on >= %.0f %% of log off) %s\n",
                             ComparisonRounds, bestOn, bestOff, share * 100, GoalLogOnShare * 100,
                             share >= GoalLogOnShare ? "met" : "NOT met");
    return 0;
}
