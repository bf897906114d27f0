#pragma once

#include "crypto/encryptionmanager.h"

// Reaches the secure-session records of an EncryptionManager, for tests that
// must know the keys a session holds in memory.
class EncryptionManagerTestAccess
{
public:
    // The session key of the conversation with `peer`; empty without one.
    static QByteArray sessionKey(const EncryptionManager& manager, const QString& peer)
    {
        return manager.sessions.value(EncryptionManager::normalized(peer)).sessionKey;
    }
};
