/*
 * Adapts the protocol client to the Transport callbacks, and guards each callback so that a
 * manager with no binding reports offline and an empty name.
 */
#include "crypto/encryptionmanager.h"

#include "oscar/oscarclient.h"

EncryptionManager::Transport EncryptionManager::transportFor(OscarClient* client)
{
    // A null client gives empty callbacks, which online, localName and sendControl all treat as
    // offline.
    if (!client)
        return {};
    return Transport{
        [client] { return client->isOnline(); },
        [client] { return client->screenName(); },
        [client](const QString& peer, const QString& text) { return client->sendMessage(peer, text); },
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

bool EncryptionManager::fitsOneMessage(const QString& peer, const QString& text)
{
    return OscarClient::fitsInstantMessage(peer, text);
}
