#pragma once

#include "fuzzinput.h"

#include "oscar/oscarcodec.h"

#include <QCoreApplication>
#include <QNetworkInterface>

#include <cstdio>
#include <cstdlib>

namespace Fuzz {

// Targets whose input can name a host to connect to (a login reply's BOS
// address, a redirect) run only where no interface but loopback exists, so
// that nothing the fuzzer invents can reach a real address or a resolver:
// tools/orvel.sh runs them in an empty network namespace.
inline void requireNoNetwork()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        if (!(interface.flags() & QNetworkInterface::IsLoopBack)) {
            std::fprintf(stderr, "refusing to run: network interface %s present (run under unshare -rn)\n",
                         qPrintable(interface.name()));
            std::exit(2);
        }
    }
}

// Starts a target that feeds an OSCAR connection: seeds are written (when
// asked) before the check for a network, so writing them needs no namespace.
inline void startConnectionTarget(int* argc, char*** argv, const std::function<void(const QString&)>& writeSeeds)
{
    startTarget(argc, argv, writeSeeds);
    requireNoNetwork();
}

// The record kind whose bytes are delivered as they are, unframed.
inline constexpr quint8 RawRecord = 0xFF;

// What a connection's socket reads would deliver, from records of one byte of
// FLAP channel (or RawRecord), a 2-byte length and the payload. Framed records
// get consecutive sequence numbers.
class ConnectionReads
{
public:
    explicit ConnectionReads(Input& input)
        : m_input(input)
    {
    }

    bool atEnd() const { return m_input.atEnd(); }
    QByteArray next()
    {
        const quint8 channel = m_input.u8();
        const QByteArray payload = m_input.take(m_input.u16());
        return channel == RawRecord ? payload : OscarWire::frame(channel, m_sequence++, payload);
    }

private:
    Input& m_input;
    quint16 m_sequence = 0;
};

// Runs what an input left queued (deferred deletions, queued signals), so
// nothing piles up from one input to the next.
inline void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

}
