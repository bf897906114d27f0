#pragma once

#include <QMetaType>

// Encryption state of one peer's conversation. The numeric values travel in
// signals and are part of the interface.
enum class PeerEncryptionState : int {
    Off = 0,
    Negotiating = 1,
    Secure = 2,
    IdentityChanged = 3,
};

Q_DECLARE_METATYPE(PeerEncryptionState)
