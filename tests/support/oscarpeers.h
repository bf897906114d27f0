#pragma once

#include "oscar/oscarclient.h"
#include "support/fakeoscarserver.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

// A fake server and any number of real clients signed on to it over
// loopback, for tests where two peers talk through the server.
class OscarPeers
{
public:
    static constexpr int TimeoutMs = 5000;

    OscarPeers();
    ~OscarPeers();

    FakeOscarServer server;

    // Signs a new client on and waits until the server counts the session and
    // the client has loaded its buddy list; null when that did not happen.
    OscarClient* signOn(const QString& screenName);
    // The server side of a signed-on account.
    FakeOscarConnection* session(const QString& screenName) const { return server.session(screenName); }
    // SNACs the server received on the account's current session, in order;
    // a family or subtype of 0xFFFF matches any.
    QList<OscarSnac> snacsFrom(const QString& screenName, quint16 family = 0xFFFF, quint16 subtype = 0xFFFF) const;
    // Forgets what the server received so far.
    void clearReceived() { server.clearReceived(); }

private:
    std::vector<std::unique_ptr<OscarClient>> m_clients;
};
