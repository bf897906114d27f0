// Cutting and dispatching 100,000 small SNACs, delivered in one read and in
// 1-byte pieces. Prints frames per second and MB/s for each. Every dispatched
// SNAC writes two event-log lines; the "event log off" line shows their cost.

#include "app/appidentity.h"
#include "oscar/oscarclient.h"
#include "support/oscarclienttestaccess.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <functional>

namespace {
constexpr int FrameCount = 100000;

QByteArray buildStream()
{
    QByteArray stream;
    // SNAC 0x0013/0x000F sets a stage: one table lookup, two event-log lines.
    const QByteArray payload = OscarWire::snac(0x0013, 0x000F, 0, QByteArray::fromHex("0000"));
    for (int i = 0; i < FrameCount; ++i)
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

void benchDispatch(QTextStream& out, const QByteArray& stream, int pieceSize, const QString& label)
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
    if (stages != FrameCount)
        out << "  !! dispatched " << stages << " of " << FrameCount << "\n";
    report(out, label, ns, stream.size(), stages);
}
}

int main(int argc, char** argv)
{
    TestEnvironment::isolate();
    QCoreApplication app(argc, argv);
    AppIdentity::apply();
    QTextStream out(stdout);
    const QByteArray stream = buildStream();
    out << "stream: " << FrameCount << " SNAC frames, " << stream.size() << " bytes\n";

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

    benchDispatch(out, stream, 0, QStringLiteral("cut + dispatch, one read"));
    benchDispatch(out, stream, 1, QStringLiteral("cut + dispatch, 1-byte pieces"));
    OscarClient::setEventLogEnabled(false);
    benchDispatch(out, stream, 0, QStringLiteral("cut + dispatch, one read, event log off"));
    return 0;
}
