/*
 * Encrypts and decrypts room lines with AES-256-GCM under a 32-byte key that PBKDF2-SHA256 derives
 * from the passphrase, salted with the room's associated data. roomKey serves keys from a
 * process-wide least-recently-used cache keyed by that associated data plus a SHA-256 digest of
 * the passphrase, so a room costs one derivation until its entry is evicted or cleared. encrypt
 * writes prefix, nonce, ciphertext and tag as Base64 fields joined by '|', then the suffix.
 * decrypt splits that same shape and opens it under the same associated data, so a wrong room,
 * wrong passphrase or altered field fails authentication.
 */
#include "crypto/secureroomcrypto.h"

#include "crypto/cryptoprimitives.h"
#include "crypto/protocollabels.h"
#include "crypto/wirebase64.h"

#include <QHash>

#include <list>

namespace {

QString latin(std::string_view text)
{
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

// Counts every deriveKey call, whether it runs directly or on a cache miss.
quint64 derivations = 0;

// Least recently used room keys, identified by the room binding and a digest
// of the passphrase (never the passphrase itself). Evicted keys are wiped.
class RoomKeyCache
{
public:
    ~RoomKeyCache() { clear(); }

    QByteArray find(const QByteArray& id)
    {
        const auto it = index.constFind(id);
        if (it == index.constEnd())
            return {};
        // Splicing moves the hit to the front without invalidating list iterators, so the index
        // stays valid while the list stays ordered newest first.
        entries.splice(entries.begin(), entries, *it);
        return entries.front().key;
    }

    void insert(const QByteArray& id, const QByteArray& key)
    {
        // A repeated id first has its old key wiped and its entry dropped, so no id ever has two
        // entries.
        if (const auto it = index.constFind(id); it != index.constEnd()) {
            CryptoPrimitives::wipe((*it)->key);
            entries.erase(*it);
            index.remove(id);
        }
        entries.push_front({id, key});
        index.insert(id, entries.begin());
        // The cache holds at most keyCacheCapacity entries: with 64 stored, the 65th insert evicts
        // the back entry, the least recently used. It is unindexed and wiped before it is
        // destroyed.
        while (int(entries.size()) > SecureRoomCrypto::keyCacheCapacity) {
            Entry& oldest = entries.back();
            index.remove(oldest.id);
            CryptoPrimitives::wipe(oldest.key);
            entries.pop_back();
        }
    }

    void clear()
    {
        for (Entry& entry : entries)
            CryptoPrimitives::wipe(entry.key);
        entries.clear();
        index.clear();
    }

    int size() const { return int(entries.size()); }

private:
    struct Entry {
        QByteArray id;
        QByteArray key;
    };
    std::list<Entry> entries;
    QHash<QByteArray, std::list<Entry>::iterator> index;
};

RoomKeyCache& keyCache()
{
    // Built on first use; its destructor wipes any keys still held when the program ends.
    static RoomKeyCache cache;
    return cache;
}

void setOk(bool* ok, bool value)
{
    if (ok)
        *ok = value;
}

} // namespace

bool SecureRoomCrypto::isWire(const QString& text)
{
    return text.startsWith(latin(ProtocolLabels::ocroom1Prefix)) && text.endsWith(latin(ProtocolLabels::frameSuffix));
}

QString SecureRoomCrypto::encode(const QByteArray& bytes)
{
    return WireBase64::encode(bytes);
}

QByteArray SecureRoomCrypto::decode(const QString& text)
{
    return WireBase64::decode(text);
}

QByteArray SecureRoomCrypto::aad(const QString& room)
{
    // Room names are trimmed and lowercased, so " Lobby " and "lobby" both give
    // "OrvelDora-OCROOM1|lobby" and share one key.
    return QByteArray(ProtocolLabels::roomLabel.data(), qsizetype(ProtocolLabels::roomLabel.size())) + '|'
        + room.trimmed().toLower().toUtf8();
}

QByteArray SecureRoomCrypto::deriveKey(const QString& room, const QString& passphrase)
{
    ++derivations;
    QByteArray password = passphrase.toUtf8();
    QByteArray key = CryptoPrimitives::pbkdf2Sha256(password, aad(room), kdfIterations, 32);
    CryptoPrimitives::wipe(password);
    return key;
}

QByteArray SecureRoomCrypto::roomKey(const QString& room, const QString& passphrase)
{
    QByteArray password = passphrase.toUtf8();
    // The id uses only a digest of the passphrase, and the '\0' separates the room part from that
    // 32-byte digest.
    const QByteArray id = aad(room) + '\0' + CryptoPrimitives::sha256(password);
    CryptoPrimitives::wipe(password);
    QByteArray key = keyCache().find(id);
    if (key.size() == 32)
        return key;
    key = deriveKey(room, passphrase);
    // Only full-length keys are cached, so a failed derivation is tried again on the next call.
    if (key.size() == 32)
        keyCache().insert(id, key);
    return key;
}

quint64 SecureRoomCrypto::derivationCount()
{
    return derivations;
}

int SecureRoomCrypto::cachedKeyCount()
{
    return keyCache().size();
}

void SecureRoomCrypto::clearKeyCache()
{
    keyCache().clear();
}

QString SecureRoomCrypto::encrypt(const QString& room, const QString& passphrase, const QString& plaintext, bool* ok)
{
    // ok starts false so that every early return reports failure.
    setOk(ok, false);
    // Only emptiness is checked on the trimmed text; the key uses the passphrase as given, so "pw"
    // and " pw" give different keys.
    if (passphrase.trimmed().isEmpty())
        return {};
    const QByteArray key = roomKey(room, passphrase);
    if (key.size() != 32)
        return {};
    // Each message gets a fresh random 12-byte nonce.
    const QByteArray nonce = CryptoPrimitives::randomBytes(12);
    if (nonce.size() != 12)
        return {};
    QByteArray message = plaintext.toUtf8();
    QByteArray ciphertext, tag;
    const bool sealed = CryptoPrimitives::aes256GcmSeal(key, nonce, aad(room), message, ciphertext, tag);
    CryptoPrimitives::wipe(message);
    if (!sealed)
        return {};
    setOk(ok, true);
    // A 12-byte nonce becomes 16 characters and the 16-byte tag becomes 22, because padding is
    // left out.
    return latin(ProtocolLabels::ocroom1Prefix) + encode(nonce) + QLatin1Char('|') + encode(ciphertext)
        + QLatin1Char('|') + encode(tag) + latin(ProtocolLabels::frameSuffix);
}

QString SecureRoomCrypto::decrypt(const QString& room, const QString& passphrase, const QString& wire, bool* ok)
{
    setOk(ok, false);
    if (!isWire(wire) || passphrase.trimmed().isEmpty())
        return {};
    const QString prefix = latin(ProtocolLabels::ocroom1Prefix);
    const QString suffix = latin(ProtocolLabels::frameSuffix);
    // Keeps the length passed to mid non-negative.
    if (wire.size() < prefix.size() + suffix.size())
        return {};
    // Empty parts are kept so that an empty ciphertext, from empty plaintext, still yields three
    // fields.
    const QStringList parts =
        wire.mid(prefix.size(), wire.size() - prefix.size() - suffix.size()).split(QLatin1Char('|'), Qt::KeepEmptyParts);
    if (parts.size() != 3)
        return {};
    const QByteArray nonce = decode(parts[0]);
    const QByteArray ciphertext = decode(parts[1]);
    const QByteArray tag = decode(parts[2]);
    // Shape checks come before the key: a malformed line costs no derivation.
    if (nonce.size() != 12 || tag.size() != 16)
        return {};
    const QByteArray key = roomKey(room, passphrase);
    if (key.size() != 32)
        return {};
    QByteArray plaintext;
    // Authentication fails when the key, the room's associated data or any field differs from what
    // was sealed.
    if (!CryptoPrimitives::aes256GcmOpen(key, nonce, aad(room), ciphertext, tag, plaintext))
        return {};
    const QString text = QString::fromUtf8(plaintext);
    // Only the byte buffer is wiped; the returned text still holds the plaintext, and callers tell
    // an empty message from failure by ok.
    CryptoPrimitives::wipe(plaintext);
    setOk(ok, true);
    return text;
}
