#include "crypto/encryptionmanager.h"

#include "oscar/oscarclient.h"

namespace {

// The instant-message path of the protocol client is built separately; until
// it is in, the manager can negotiate nothing over the network.
template <typename Client>
void sendThrough(Client* client, const QString& peer, const QString& text)
{
    if constexpr (requires { client->sendMessage(peer, text); })
        client->sendMessage(peer, text);
}

} // namespace

EncryptionManager::Transport EncryptionManager::transportFor(OscarClient* client)
{
    if (!client)
        return {};
    return Transport{
        [client] { return client->isOnline(); },
        [client] { return client->screenName(); },
        [client](const QString& peer, const QString& text) { sendThrough(client, peer, text); },
    };
}

bool EncryptionManager::online() const
{
    return transport.isOnline && transport.isOnline();
}

QString EncryptionManager::localName() const
{
    return transport.screenName ? transport.screenName() : QString();
}
