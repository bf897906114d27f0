#include "crypto/encryptionmanager.h"

#if __has_include("oscar/oscarclient.h")
#include "oscar/oscarclient.h"
#define ORVEL_HAVE_OSCAR_CLIENT 1
#endif

EncryptionManager::Transport EncryptionManager::transportFor(OscarClient* client)
{
#ifdef ORVEL_HAVE_OSCAR_CLIENT
    if (client) {
        return Transport{
            [client] { return client->isOnline(); },
            [client] { return client->screenName(); },
            [client](const QString& peer, const QString& text) { client->sendMessage(peer, text); },
        };
    }
#else
    Q_UNUSED(client);
#endif
    return {};
}

bool EncryptionManager::online() const
{
    return transport.isOnline && transport.isOnline();
}

QString EncryptionManager::localName() const
{
    return transport.screenName ? transport.screenName() : QString();
}
