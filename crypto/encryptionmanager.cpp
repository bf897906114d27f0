/*
 * Holds the account's X25519 identity and its per-peer trust records. The identity is loaded from,
 * or generated into, an owner-only JSON file under the app data folder, in a folder per account
 * scope. setAccount resets sessions and reloads the identity when the normalized account changes.
 * Trust records live in QSettings under a peers group named after localName(), and reads fall back
 * to a legacy group. validateOrQueuePeerIdentity sorts each presented key into first use, match or
 * change; a changed key waits in the session record until acceptPendingPeerKey or
 * rejectPendingPeerKey decides.
 */
#include "crypto/encryptionmanager.h"

#include "crypto/cryptoprimitives.h"
#include "crypto/protocollabels.h"
#include "crypto/wirebase64.h"
#include "oscar/peerkey.h"
#include "oscar/settingskeys.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

namespace {

// The settings group of the trust scopes, also the folder of the identity files.
const QString kAccountsGroup = SettingsKeys::encryptionAccountsGroup;
// Scope name used when no account or local name is set, both for the identity folder and for the
// trust group.
const QString kDefaultScope = QStringLiteral("default");

// The file mode allows owner read and write only; the folder mode adds owner execute so the owner
// can still enter it.
constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerOnlyDir =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// When Qt reports no writable app data location, a fixed folder under the home directory is used
// instead.
QString dataDirectory()
{
    const QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!location.isEmpty())
        return location;
    return QDir::homePath() + QStringLiteral("/.local/share/OrvelChat/Orvel Dora");
}

} // namespace

// qRegisterMetaType lets PeerEncryptionState travel through queued connections. The fingerprint
// and the protocol label are written to settings only when the identity was loaded or created.
EncryptionManager::EncryptionManager(OscarClient* client, QObject* parent)
    : QObject(parent)
    , client(client)
    , transport(transportFor(client))
{
    qRegisterMetaType<PeerEncryptionState>("PeerEncryptionState");
    identityReady = loadOrCreateIdentity();
    if (identityReady) {
        QSettings settings;
        settings.setValue(SettingsKeys::localFingerprint, localFingerprint());
        settings.setValue(SettingsKeys::encryptionProtocol, QString::fromLatin1(ProtocolLabels::ocenc2Protocol));
    } else {
        emit securityNotice(QString(), tr("Could not initialize the local encryption identity."));
    }
}

// Every session record is emptied before the identity's private key is wiped.
EncryptionManager::~EncryptionManager()
{
    for (auto it = sessions.begin(); it != sessions.end(); ++it)
        emptyRecord(it.key());
    wipeIdentity();
}

void EncryptionManager::setTransport(Transport replacement)
{
    transport = std::move(replacement);
}

void EncryptionManager::setHandshakeTimeout(int milliseconds)
{
    handshakeTimeoutMs = milliseconds;
}

// ---------------------------------------------------------------------------
// Encodings

QString EncryptionManager::encode(const QByteArray& bytes)
{
    return WireBase64::encode(bytes);
}

QByteArray EncryptionManager::decode(const QString& text)
{
    return WireBase64::decode(text);
}

// Every sessions key and trust settings path goes through PeerKey::of, so a peer's name always
// maps to the same record.
QString EncryptionManager::normalized(QString name)
{
    return PeerKey::of(name);
}

// Upper-case hex of the key's SHA-256, split into groups of four: 32 digest bytes give 64 hex
// digits, so 16 groups joined by spaces. An empty key gives an empty string.
QString EncryptionManager::fingerprint(const QByteArray& publicKey)
{
    if (publicKey.isEmpty())
        return {};
    const QString hex = QString::fromLatin1(CryptoPrimitives::sha256(publicKey).toHex().toUpper());
    QStringList groups;
    for (int i = 0; i < hex.size(); i += 4)
        groups << hex.mid(i, 4);
    return groups.join(QLatin1Char(' '));
}

// ---------------------------------------------------------------------------
// Identity

QString EncryptionManager::identityPath() const
{
    // mkpath creates any missing level. Then each level below the data directory, existing or new,
    // is set to owner-only, one path component at a time.
    const QString scope = account.isEmpty() ? kDefaultScope : normalized(account);
    const QString root = dataDirectory();
    const QString relative = kAccountsGroup + QLatin1Char('/') + scope;
    QDir(root).mkpath(relative);
    // The identity's private key sits in here: nobody but the owner may enter
    // any level of the folder we created for it.
    QString path = root;
    for (const QString& part : relative.split(QLatin1Char('/'))) {
        path += QLatin1Char('/') + part;
        QFile::setPermissions(path, kOwnerOnlyDir);
    }
    return path + QStringLiteral("/identity-x25519.json");
}

// On failure both outputs are left empty.
bool EncryptionManager::generateX25519KeyPair(QByteArray& privateKey, QByteArray& publicKey) const
{
    if (CryptoPrimitives::generateX25519KeyPair(privateKey, publicKey))
        return true;
    CryptoPrimitives::wipe(privateKey);
    publicKey.clear();
    return false;
}

// An existing file is used only when it parses as a JSON object whose privateKey and publicKey
// decode to 32 bytes each. Otherwise it is renamed aside and a new identity is generated and
// saved. A missing file goes straight to generation.
bool EncryptionManager::loadOrCreateIdentity()
{
    const QString path = identityPath();
    QFile file(path);
    if (file.exists()) {
        if (file.open(QIODevice::ReadOnly)) {
            QByteArray content = file.readAll();
            file.close();
            const QJsonDocument document = QJsonDocument::fromJson(content);
            // The raw file bytes carry the encoded private key, so they are wiped as soon as they
            // are parsed.
            CryptoPrimitives::wipe(content);
            if (document.isObject()) {
                const QJsonObject object = document.object();
                QByteArray priv = decode(object.value(QStringLiteral("privateKey")).toString());
                QByteArray pub = decode(object.value(QStringLiteral("publicKey")).toString());
                if (priv.size() == 32 && pub.size() == 32) {
                    identityPrivateKey = priv;
                    identityPublicKey = pub;
                    return true;
                }
                CryptoPrimitives::wipe(priv);
            }
        }
        // A file we cannot use may still be the only copy of the user's key
        // (a disk hiccup, a hand edit): it is set aside, never written over.
        const QString aside = path + QStringLiteral(".unreadable-")
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz"));
        // Millisecond precision in the suffix keeps two failed starts from producing the same
        // aside name. When even the rename fails, no identity is created and the file is left
        // untouched.
        if (!QFile::rename(path, aside)) {
            announceIdentityNotice(tr("The encryption identity file %1 could not be read, nor moved aside; it was "
                                      "left as it is and encryption stays off.")
                                       .arg(QDir::toNativeSeparators(path)));
            return false;
        }
        announceIdentityNotice(tr("The encryption identity file could not be read. It was kept as %1 and a new "
                                  "identity was created: peers will see a changed key.")
                                   .arg(QDir::toNativeSeparators(aside)));
    }

    // The new keys go into the members before the file is written; a failed save still makes this
    // return false.
    QByteArray priv, pub;
    if (!generateX25519KeyPair(priv, pub))
        return false;
    identityPrivateKey = priv;
    identityPublicKey = pub;

    // Besides the two keys, a version and an algorithm label are written; loading reads back only
    // the two keys.
    QJsonObject object;
    object.insert(QStringLiteral("version"), 2);
    object.insert(QStringLiteral("algorithm"), QStringLiteral("X25519"));
    object.insert(QStringLiteral("privateKey"), encode(identityPrivateKey));
    object.insert(QStringLiteral("publicKey"), encode(identityPublicKey));
    QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);

    // Written whole or not at all: a cut-off write would leave an identity
    // that no later start can read.
    QSaveFile out(path);
    // The serialized JSON holds the private key, so it is wiped on this failure path too.
    if (!out.open(QIODevice::WriteOnly)) {
        CryptoPrimitives::wipe(json);
        return false;
    }
    // Owner-only before the private key is in it.
    out.setPermissions(kOwnerOnlyFile);
    // Every byte must be written and commit must succeed; the JSON copy is wiped whichever way it
    // went.
    const bool written = out.write(json) == json.size() && out.commit();
    CryptoPrimitives::wipe(json);
    if (!written)
        return false;
    // Owner-only permissions are applied once more to the committed file at its final path.
    QFile::setPermissions(path, kOwnerOnlyFile);
    return true;
}

// The zero-delay single shot emits from the event loop once control returns to it, and it is
// dropped if this object is destroyed first.
void EncryptionManager::announceIdentityNotice(const QString& message)
{
    // Also reached from the constructor, before anybody could connect.
    QTimer::singleShot(0, this, [this, message] { emit identityNotice(message); });
}

void EncryptionManager::wipeIdentity()
{
    CryptoPrimitives::wipe(identityPrivateKey);
    identityPublicKey.clear();
}

// Nothing happens when the normalized name is unchanged and an identity is loaded, so a failed
// earlier load is retried even for the same account. Otherwise sessions are reset before the
// account and identity change.
void EncryptionManager::setAccount(const QString& newAccount)
{
    const QString n = normalized(newAccount);
    if (n == normalized(account) && identityReady)
        return;
    resetSessions();
    account = n;
    wipeIdentity();
    identityReady = loadOrCreateIdentity();
    if (identityReady) {
        QSettings settings;
        settings.setValue(kAccountsGroup + QLatin1Char('/') + n + QStringLiteral("/localFingerprint"),
                          localFingerprint());
    }
}

QString EncryptionManager::localFingerprint() const
{
    return fingerprint(identityPublicKey);
}

// ---------------------------------------------------------------------------
// Trust store

QString EncryptionManager::trustScope() const
{
    // The scope comes from localName(), not from the account given to setAccount. For example, a
    // local name of bob gives kAccountsGroup/bob/peers, and an empty name gives the default scope.
    const QString name = normalized(localName());
    return kAccountsGroup + QLatin1Char('/') + (name.isEmpty() ? kDefaultScope : name) + QStringLiteral("/peers");
}

QString EncryptionManager::trustBase(const QString& peer) const
{
    return trustScope() + QLatin1Char('/') + normalized(peer);
}

QString EncryptionManager::legacyTrustBase(const QString& peer)
{
    return SettingsKeys::legacyTrustGroup + normalized(peer);
}

// Lookup order is the current scope, then the legacy group, then the default. Writes go only to
// the current scope, so a legacy value is read until the same key is written there.
QVariant EncryptionManager::trustValue(const QString& peer, const QString& key, const QVariant& defaultValue) const
{
    QSettings settings;
    const QString current = QStringLiteral("%1/%2").arg(trustBase(peer), key);
    if (settings.contains(current))
        return settings.value(current);
    const QString legacy = QStringLiteral("%1/%2").arg(legacyTrustBase(peer), key);
    if (settings.contains(legacy))
        return settings.value(legacy);
    return defaultValue;
}

// Empty, or not 32 bytes, when nothing usable is stored; callers check the size.
QByteArray EncryptionManager::trustedPeerKey(const QString& peer) const
{
    return decode(trustValue(peer, QStringLiteral("publicKey"), QVariant()).toString());
}

// The key, its fingerprint and lastSeen are rewritten each time; firstSeen is written only once.
// sync() pushes the change to storage at once.
void EncryptionManager::saveTrustedPeerKey(const QString& peer, const QByteArray& key)
{
    const QString base = trustBase(peer);
    const QDateTime now = QDateTime::currentDateTime();
    QSettings settings;
    settings.setValue(base + QStringLiteral("/publicKey"), encode(key));
    settings.setValue(base + QStringLiteral("/fingerprint"), fingerprint(key));
    if (!settings.contains(base + QStringLiteral("/firstSeen")))
        settings.setValue(base + QStringLiteral("/firstSeen"), now);
    settings.setValue(base + QStringLiteral("/lastSeen"), now);
    settings.sync();
}

bool EncryptionManager::hasTrustedIdentity(const QString& peer) const
{
    return trustedPeerKey(peer).size() == 32;
}

// A live session's peerStaticKey takes precedence over the stored key.
QString EncryptionManager::peerFingerprint(const QString& peer) const
{
    const auto it = sessions.constFind(normalized(peer));
    if (it != sessions.constEnd() && !it->peerStaticKey.isEmpty())
        return fingerprint(it->peerStaticKey);
    return fingerprint(trustedPeerKey(peer));
}

// Counts peer groups in the current scope only; legacy entries are not included.
int EncryptionManager::trustedPeerCount() const
{
    QSettings settings;
    settings.beginGroup(trustScope());
    return int(settings.childGroups().size());
}

// Reads the verified flag from the current scope only, whereas isVerified also falls back to the
// legacy group.
QStringList EncryptionManager::verifiedPeers() const
{
    QSettings settings;
    settings.beginGroup(trustScope());
    QStringList verified;
    for (const QString& peer : settings.childGroups())
        if (settings.value(peer + QStringLiteral("/verified"), false).toBool())
            verified << peer;
    return verified;
}

bool EncryptionManager::isVerified(const QString& peer) const
{
    return trustValue(peer, QStringLiteral("verified"), false).toBool();
}

// Verification is recorded only when a 32-byte key is stored, current or legacy; the flag goes to
// the current scope.
void EncryptionManager::setVerified(const QString& peer, bool verified)
{
    if (trustedPeerKey(peer).size() != 32)
        return;
    QSettings settings;
    settings.setValue(trustBase(peer) + QStringLiteral("/verified"), verified);
    settings.sync();
}

bool EncryptionManager::autoSecure(const QString& peer) const
{
    return trustValue(peer, QStringLiteral("autoSecure"), false).toBool();
}

void EncryptionManager::setAutoSecure(const QString& peer, bool enabled)
{
    QSettings settings;
    settings.setValue(trustBase(peer) + QStringLiteral("/autoSecure"), enabled);
}

// Three outcomes. With no stored key the presented key is trusted on first use, saved and
// accepted. An equal key is recorded on the session and accepted. A different key becomes pending
// and is refused.
bool EncryptionManager::validateOrQueuePeerIdentity(const QString& peer, const QByteArray& key)
{
    if (key.size() != 32)
        return false;
    const QString k = normalized(peer);
    // Indexing default-constructs the peer's session record, so the branches below and later
    // lookups find one.
    sessions[k];
    const QByteArray trusted = trustedPeerKey(peer);
    if (trusted.isEmpty()) {
        saveTrustedPeerKey(peer, key);
        sessions[k].peerStaticKey = key;
        emit securityNotice(peer, tr("First encrypted contact. Verify peer fingerprint: %1").arg(fingerprint(key)));
        return true;
    }
    if (trusted != key) {
        PeerSession& record = sessions[k];
        // The same changed key again (a peer retrying its handshake, or a
        // forger repeating itself) is the question already asked.
        if (record.pendingPeerKey == key)
            return false;
        record.pendingPeerKey = key;
        // Anyone who can relay a message can present a new key; only the
        // user's answer may end a session authenticated with the trusted one.
        if (record.state == PeerEncryptionState::Secure && record.sessionKey.size() == 32) {
            emit securityNotice(peer, tr("Peer presented a different encryption identity. The current secure "
                                         "session continues until you decide."));
            emit keyChangeDetected(peer, fingerprint(trusted), fingerprint(key));
            return false;
        }
        // With no running secure session the session key is wiped and the peer moves to
        // IdentityChanged until the user decides.
        CryptoPrimitives::wipe(record.sessionKey);
        setState(peer, PeerEncryptionState::IdentityChanged, tr("Peer encryption identity changed."));
        emit keyChangeDetected(peer, fingerprint(trusted), fingerprint(key));
        return false;
    }
    sessions[k].peerStaticKey = key;
    return true;
}

// Acts only when a 32-byte pending key exists. It stores that key as trusted, clears the verified
// flag, ends the handshake and then asks for a new session.
void EncryptionManager::acceptPendingPeerKey(const QString& peer)
{
    const QString k = normalized(peer);
    const auto it = sessions.constFind(k);
    if (it == sessions.constEnd() || it->pendingPeerKey.size() != 32)
        return;
    const QByteArray key = it->pendingPeerKey;
    saveTrustedPeerKey(peer, key);
    // What the user confirmed was the old key; the new one starts unverified.
    setVerified(peer, false);
    const QString notice =
        tr("New peer identity accepted: %1. Starting a fresh secure session.").arg(fingerprint(key));
    emit securityNotice(peer, notice);
    endHandshake(peer, notice);
    // The request runs on a later event loop turn, after this call and endHandshake have finished.
    QTimer::singleShot(0, this, [this, peer] { requestEncryption(peer); });
}

// Empty when the peer has no record or no pending key, since the fingerprint of an empty key is
// empty.
QString EncryptionManager::pendingPeerFingerprint(const QString& peer) const
{
    const auto it = sessions.constFind(normalized(peer));
    return it == sessions.constEnd() ? QString() : fingerprint(it->pendingPeerKey);
}

void EncryptionManager::rejectPendingPeerKey(const QString& peer)
{
    const auto it = sessions.find(normalized(peer));
    if (it != sessions.end() && it->state == PeerEncryptionState::Secure && it->sessionKey.size() == 32) {
        // The session still rests on the trusted key: rejecting the stranger
        // keeps it, and no OFF goes out that would end it for the real peer.
        it->pendingPeerKey.clear();
        emit securityNotice(peer, tr("Changed peer identity was rejected. The current secure session continues."));
        return;
    }
    // Without a running secure session the record is emptied, the state becomes Off and an OFF
    // control goes to the peer.
    emptyRecord(normalized(peer));
    setState(peer, PeerEncryptionState::Off, tr("Changed peer identity was rejected."));
    sendControl(peer, QStringLiteral("OFF"), {});
}

// Encryption is turned off first, then only the peer's group in the current scope is removed.
void EncryptionManager::forgetTrustedIdentity(const QString& peer)
{
    disableEncryption(peer);
    QSettings settings;
    settings.remove(trustBase(peer));
    settings.sync();
    emit securityNotice(peer, tr("Trusted encryption identity forgotten for this account."));
}
