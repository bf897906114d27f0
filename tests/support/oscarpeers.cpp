/*
 * Runs a fake server that accepts any password and signs real clients on over loopback. Each
 * signed-on client is owned in `m_clients` until the destructor disconnects it. `snacsFrom` walks
 * the server's whole frame log and keeps only channel-2 frames from the account's current
 * connection, parsed as SNACs. `signOn` uses it to tell when a client's sign-on has finished.
 */
#include "support/oscarpeers.h"

#include <QSignalSpy>
#include <QTest>

OscarPeers::OscarPeers()
{
    server.setAcceptAnyPassword(true);
    server.listen();
}

OscarPeers::~OscarPeers()
{
    for (auto& client : m_clients)
        client->disconnectFromOscar();
}

OscarClient* OscarPeers::signOn(const QString& screenName)
{
    auto client = std::make_unique<OscarClient>();
    // The spy is made before connecting, so a buddyListLoaded emitted during sign-on is not
    // missed.
    QSignalSpy loaded(client.get(), &OscarClient::buddyListLoaded);
    client->connectToOscar(screenName, QStringLiteral("password"), QStringLiteral("127.0.0.1"), server.loginPort());
    const bool ready = QTest::qWaitFor(
        [&] {
            FakeOscarConnection* connection = server.session(screenName);
            // The rate classes' acknowledgement is the client's last frame of
            // the sign-on; a test that counts what comes after must not see it.
            return client->isOnline() && connection && connection->isSignedOn() && !loaded.isEmpty()
                   && !snacsFrom(screenName, 0x0001, 0x0008).isEmpty();
        },
        TimeoutMs);
    // On timeout the unique_ptr destroys the client here, so callers never hold a half-signed-on
    // client.
    if (!ready)
        return nullptr;
    m_clients.push_back(std::move(client));
    return m_clients.back().get();
}

QList<OscarSnac> OscarPeers::snacsFrom(const QString& screenName, quint16 family, quint16 subtype) const
{
    QList<OscarSnac> result;
    const FakeOscarConnection* connection = server.session(screenName);
    if (!connection)
        return result;
    for (const FakeOscarFrame& frame : server.receivedFrames()) {
        // Comparing connection ids drops frames from any other connection, including earlier ones
        // under the same screen name.
        if (frame.connectionId != connection->id() || frame.channel != 2)
            continue;
        const OscarSnac snac = OscarWire::parseSnac(frame.payload);
        // 0xFFFF works as a wildcard for either field.
        if ((family == 0xFFFF || snac.family == family) && (subtype == 0xFFFF || snac.subtype == subtype))
            result.append(snac);
    }
    return result;
}
