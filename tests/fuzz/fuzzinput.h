#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <functional>

// What every fuzz target shares: the application object, a cursor that turns
// the front of an input into decisions and chunk sizes, and the writing of
// seed files. A target run with ORVEL_FUZZ_SEEDS_OUT=<dir> writes its seeds
// there (built from the captured frames and from the program's own encoders)
// and exits instead of fuzzing.
namespace Fuzz {

// Creates the application once; argc and argv must outlive it. Settings and
// data go under a name of their own, inside the temporary HOME that
// tools/orvel.sh gives the run.
inline void startApplication(int* argc, char*** argv)
{
    static QCoreApplication* application = nullptr;
    if (application)
        return;
    application = new QCoreApplication(*argc, *argv);
    QCoreApplication::setOrganizationName(QStringLiteral("OrvelDoraFuzz"));
    QCoreApplication::setApplicationName(QStringLiteral("OrvelDoraFuzz"));
}

inline void writeSeed(const QString& directory, const QString& name, const QByteArray& bytes)
{
    QFile file(directory + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write seed %s", qPrintable(file.fileName()));
}

// Runs `write` into the seed folder and ends the program when one is asked for.
inline void writeSeedsIfAsked(const std::function<void(const QString& directory)>& write)
{
    const QString directory = qEnvironmentVariable("ORVEL_FUZZ_SEEDS_OUT");
    if (directory.isEmpty())
        return;
    if (!QDir().mkpath(directory))
        qFatal("cannot create %s", qPrintable(directory));
    write(directory);
    std::exit(0);
}

// What every target does first: the application, then its seeds when asked.
inline void startTarget(int* argc, char*** argv, const std::function<void(const QString& directory)>& writeSeeds)
{
    startApplication(argc, argv);
    writeSeedsIfAsked(writeSeeds);
}

// Reads the input front to back. Past the end every read gives zero or
// nothing, so a short input is still a valid one.
class Input
{
public:
    Input(const uint8_t* data, size_t size)
        : m_data(reinterpret_cast<const char*>(data))
        , m_size(qsizetype(size))
    {
    }

    bool atEnd() const { return m_pos >= m_size; }
    qsizetype remaining() const { return m_size - m_pos; }

    quint8 u8() { return atEnd() ? 0 : quint8(m_data[m_pos++]); }
    quint16 u16()
    {
        const quint16 high = u8();
        return quint16(high << 8 | u8());
    }
    // Up to `count` bytes.
    QByteArray take(qsizetype count)
    {
        count = qBound<qsizetype>(0, count, remaining());
        const QByteArray bytes(m_data + m_pos, count);
        m_pos += count;
        return bytes;
    }
    QByteArray rest() { return take(remaining()); }

private:
    const char* m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
};

// A record of the framed inputs: one byte of kind, a 2-byte length, then the
// bytes (cut short by the end of the input).
inline QByteArray record(quint8 kind, const QByteArray& bytes)
{
    QByteArray out;
    out.append(char(kind));
    out.append(char(bytes.size() >> 8 & 0xFF));
    out.append(char(bytes.size() & 0xFF));
    return out + bytes;
}

}
