/*
 * Turns a settings payload into a password-sealed text blob and back. encrypt stretches the
 * password with PBKDF2-HMAC-SHA256 over a fresh random salt into a 32-byte key. It seals the
 * payload with AES-256-GCM under a fresh random nonce and joins the tag string, salt, nonce and
 * ciphertext-plus-tag as four base64 fields separated by '|'. decrypt checks the field count and
 * tag string, takes salt and nonce from the blob, derives the key again and lets GCM check the tag
 * before returning any plaintext. newRecoverySecret draws from the same random source.
 */
#include "storage/portablebackup.h"

#include "crypto/wirebase64.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace {

// Salt and nonce are stored in each blob, so decrypt uses whatever the blob carries; the tag and
// key sizes are not stored and must match on both sides.
constexpr int kSaltSize = 16;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
constexpr int kKeySize = 32;
// Fixed for both directions: a backup written with another count cannot be read.
constexpr int kIterations = 200000;

// First field of every blob; decrypt rejects any blob whose first field is not exactly this.
const QString kTag = QStringLiteral("OCBACKUP1");

// Shown to the user; translated where they are reported.
const char* const kErrorShortPassword = QT_TRANSLATE_NOOP("PortableBackup", "Password must be at least 8 characters");
const char* const kErrorEncryption = QT_TRANSLATE_NOOP("PortableBackup", "Encryption failed");
const char* const kErrorNotBackup = QT_TRANSLATE_NOOP("PortableBackup", "Not an encrypted Orvel Dora backup");
const char* const kErrorAuthentication =
    QT_TRANSLATE_NOOP("PortableBackup", "Wrong password or backup authentication failed");

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

void setError(QString* error, const char* text)
{
    if (error)
        *error = PortableBackup::tr(text);
}

bool randomBytes(QByteArray& out, int size)
{
    out.resize(size);
    // OpenSSL reports success only with 1, so any other result counts as failure.
    return RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), size) == 1;
}

bool deriveKey(const QString& password, const QByteArray& salt, QByteArray& key)
{
    const QByteArray secret = password.toUtf8();
    key.resize(kKeySize);
    return PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()),
                             reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()),
                             kIterations, EVP_sha256(), kKeySize,
                             reinterpret_cast<unsigned char*>(key.data()))
        == 1;
}

const unsigned char* bytes(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

unsigned char* bytes(QByteArray& data)
{
    return reinterpret_cast<unsigned char*>(data.data());
}

bool sealGcm(const QByteArray& key, const QByteArray& nonce, const QByteArray& plain, QByteArray& sealed)
{
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1)
        return false;
    // GCM adds no padding, so the ciphertext is as long as the plaintext and the tag goes right
    // after it: 100 bytes of plaintext give 116.
    sealed.resize(plain.size() + kTagSize);
    int written = 0;
    // An empty payload skips the update call but still gets a tag from the final step.
    if (!plain.isEmpty()
        && EVP_EncryptUpdate(ctx.get(), bytes(sealed), &written, bytes(plain), int(plain.size())) != 1)
        return false;
    int finalWritten = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), bytes(sealed) + written, &finalWritten) != 1)
        return false;
    written += finalWritten;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, bytes(sealed) + written) != 1)
        return false;
    sealed.resize(written + kTagSize);
    return true;
}

// tag is taken by value because setting it needs the non-const pointer that bytes() gives.
bool openGcm(const QByteArray& key, const QByteArray& nonce, const QByteArray& ciphertext,
             QByteArray tag, QByteArray& plain)
{
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || nonce.isEmpty()
        || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1)
        return false;
    plain.resize(ciphertext.size());
    int written = 0;
    if (!ciphertext.isEmpty()
        && EVP_DecryptUpdate(ctx.get(), bytes(plain), &written, bytes(ciphertext), int(ciphertext.size())) != 1)
        return false;
    // The expected tag must be set before the final call, which compares it.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, bytes(tag)) != 1)
        return false;
    int finalWritten = 0;
    // The tag is verified here; nothing decrypted is handed out before it passed.
    if (EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + written, &finalWritten) != 1)
        return false;
    plain.resize(written + finalWritten);
    return true;
}

} // namespace

QByteArray PortableBackup::encrypt(const QByteArray& plain, const QString& password, QString* error)
{
    // The length counts QString characters, not UTF-8 bytes.
    if (password.size() < 8) {
        setError(error, kErrorShortPassword);
        return {};
    }
    QByteArray salt;
    QByteArray nonce;
    QByteArray key;
    if (!randomBytes(salt, kSaltSize) || !randomBytes(nonce, kNonceSize) || !deriveKey(password, salt, key))
        return {};
    QByteArray sealed;
    if (!sealGcm(key, nonce, plain, sealed)) {
        setError(error, kErrorEncryption);
        return {};
    }
    return QStringLiteral("%1|%2|%3|%4")
        .arg(kTag, WireBase64::encode(salt), WireBase64::encode(nonce),
             WireBase64::encode(sealed))
        .toLatin1();
}

QByteArray PortableBackup::decrypt(const QByteArray& blob, const QString& password, QString* error)
{
    // Empty fields are kept so the count of four is checked on the text as written; a missing salt
    // leaves an empty field in place rather than shifting nonce and ciphertext into its slot.
    const QStringList parts = QString::fromUtf8(blob).split(QLatin1Char('|'), Qt::KeepEmptyParts);
    if (parts.size() != 4 || parts.at(0) != kTag) {
        setError(error, kErrorNotBackup);
        return {};
    }
    const QByteArray salt = WireBase64::decodeLenient(parts.at(1));
    const QByteArray nonce = WireBase64::decodeLenient(parts.at(2));
    const QByteArray sealed = WireBase64::decodeLenient(parts.at(3));
    // Without a whole tag nothing can be authenticated.
    if (sealed.size() < kTagSize) {
        setError(error, kErrorAuthentication);
        return {};
    }
    QByteArray key;
    if (!deriveKey(password, salt, key))
        return {};
    QByteArray plain;
    // The last 16 bytes are the tag and the rest is the ciphertext: a 116-byte field gives 100
    // bytes of ciphertext.
    if (!openGcm(key, nonce, sealed.left(sealed.size() - kTagSize), sealed.right(kTagSize), plain)) {
        setError(error, kErrorAuthentication);
        return {};
    }
    return plain;
}

QString PortableBackup::newRecoverySecret()
{
    QByteArray secret;
    // toHex writes two characters per byte, so 32 bytes give 64.
    if (!randomBytes(secret, 32))
        return {};
    return QString::fromLatin1(secret.toHex());
}
