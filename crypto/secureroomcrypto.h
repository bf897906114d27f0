#pragma once

#include <QByteArray>
#include <QString>

// Passphrase encryption of room messages (wire tag OCROOM1). Static
// functions; the only state is a small in-memory cache of derived room keys,
// because the key derivation is deliberately slow and a busy room would
// otherwise stall the window on every line.
class SecureRoomCrypto
{
public:
    SecureRoomCrypto() = delete;

    static bool isWire(const QString& text);
    static QString encrypt(const QString& room, const QString& passphrase, const QString& plaintext,
                           bool* ok = nullptr);
    static QString decrypt(const QString& room, const QString& passphrase, const QString& wire, bool* ok = nullptr);

    static QString encode(const QByteArray& bytes);
    static QByteArray decode(const QString& text);
    static QByteArray aad(const QString& room);
    // Always runs the full PBKDF2 derivation (uncached).
    static QByteArray deriveKey(const QString& room, const QString& passphrase);

    // Number of PBKDF2 runs since start; lets tests see which paths derive.
    static quint64 derivationCount();
    static int cachedKeyCount();
    // Wipes and forgets every cached room key.
    static void clearKeyCache();

    static constexpr int kdfIterations = 120000;
    static constexpr int keyCacheCapacity = 64;

private:
    static QByteArray roomKey(const QString& room, const QString& passphrase);
};
