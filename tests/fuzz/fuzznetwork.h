#pragma once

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

// Runs what an input left queued (deferred deletions, queued signals), so
// nothing piles up from one input to the next.
inline void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

}
