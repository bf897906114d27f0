/*
 * Implements the CryptoPrimitives functions over OpenSSL 3: X25519 key generation and agreement on
 * raw 32-byte keys, SHA-256, HMAC, HKDF and PBKDF2, one-shot AES-256-GCM seal and open,
 * constant-time comparison and wiping. Each OpenSSL handle is owned by a unique_ptr whose deleter
 * calls the matching free function, so every early return releases it. Inputs are size-checked
 * before OpenSSL sees them. Failure is reported as an empty array or false, after wiping the
 * buffers that held derived secrets or plaintext. No function keeps state between calls.
 */
#include "crypto/cryptoprimitives.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>

namespace CryptoPrimitives {

namespace {

// These deleters let unique_ptr call OpenSSL's own free function for each handle type, so no
// return path leaks a context or key.
struct PkeyDeleter { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct PkeyCtxDeleter { void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); } };
struct CipherCtxDeleter { void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); } };
struct KdfDeleter { void operator()(EVP_KDF* p) const { EVP_KDF_free(p); } };
struct KdfCtxDeleter { void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); } };

using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Sizes fixed by the algorithms as used here: a 32-byte X25519 key, a 96-bit GCM IV, the full
// 128-bit GCM tag and a 256-bit AES key.
constexpr int kX25519KeySize = 32;
constexpr int kGcmIvSize = 12;
constexpr int kGcmTagSize = 16;
constexpr int kAes256KeySize = 32;

// Presents a QByteArray's storage as the unsigned bytes OpenSSL takes; this const overload reads
// through constData() and never detaches.
const unsigned char* bytes(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

// This overload goes through data(), which detaches a shared array first, so writing through the
// pointer changes only this copy.
unsigned char* bytes(QByteArray& data)
{
    return reinterpret_cast<unsigned char*>(data.data());
}

// Builds an X25519 key from 32 raw private bytes, from which OpenSSL computes the public half. It
// returns a null Pkey on a wrong size or when OpenSSL rejects the bytes.
Pkey rawPrivateKey(const QByteArray& privateKey)
{
    if (privateKey.size() != kX25519KeySize)
        return {};
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(privateKey), kX25519KeySize));
}

// Reads the raw public key into a 32-byte buffer; any other reported length counts as failure and
// gives an empty array.
QByteArray rawPublicOf(EVP_PKEY* key)
{
    size_t length = kX25519KeySize;
    QByteArray out(kX25519KeySize, '\0');
    if (EVP_PKEY_get_raw_public_key(key, bytes(out), &length) != 1 || length != size_t(kX25519KeySize))
        return {};
    return out;
}

} // namespace

// Zero or negative lengths return empty without calling RAND_bytes, and a failing generator also
// returns empty, so callers must check the size before using the result.
QByteArray randomBytes(int length)
{
    if (length <= 0)
        return {};
    QByteArray out(length, '\0');
    if (RAND_bytes(bytes(out), length) != 1)
        return {};
    return out;
}

// Both outputs are cleared first, so the caller never keeps a key from before on failure. They are
// assigned only after both halves were read back at exactly 32 bytes.
bool generateX25519KeyPair(QByteArray& privateKey, QByteArray& publicKey)
{
    wipe(privateKey);
    publicKey.clear();
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    EVP_PKEY* generated = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &generated) != 1)
        return false;
    Pkey key(generated);
    QByteArray priv(kX25519KeySize, '\0');
    size_t privLength = kX25519KeySize;
    QByteArray pub = rawPublicOf(key.get());
    if (EVP_PKEY_get_raw_private_key(key.get(), bytes(priv), &privLength) != 1
        || privLength != size_t(kX25519KeySize) || pub.size() != kX25519KeySize) {
        // The partly filled private key buffer is wiped before the failure return.
        wipe(priv);
        return false;
    }
    privateKey = priv;
    publicKey = pub;
    return true;
}

// Empty when the private key is not 32 bytes or OpenSSL refuses it.
QByteArray x25519PublicKey(const QByteArray& privateKey)
{
    Pkey key = rawPrivateKey(privateKey);
    return key ? rawPublicOf(key.get()) : QByteArray();
}

// The first derive call passes a null buffer and only asks for the output length, which must be
// 32. The second call then writes the shared secret into a buffer of that size.
QByteArray x25519(const QByteArray& privateKey, const QByteArray& peerPublicKey)
{
    if (privateKey.size() != kX25519KeySize || peerPublicKey.size() != kX25519KeySize)
        return {};
    Pkey local = rawPrivateKey(privateKey);
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(peerPublicKey), kX25519KeySize));
    if (!local || !peer)
        return {};
    PkeyCtx ctx(EVP_PKEY_CTX_new(local.get(), nullptr));
    size_t length = 0;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1
        || EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1 || length != size_t(kX25519KeySize))
        return {};
    QByteArray shared(kX25519KeySize, '\0');
    // A failure at this step may leave partial secret bytes in the buffer, so it is wiped before
    // returning empty.
    if (EVP_PKEY_derive(ctx.get(), bytes(shared), &length) != 1 || length != size_t(kX25519KeySize)) {
        wipe(shared);
        return {};
    }
    return shared;
}

// One-shot EVP_Digest. 32 is SHA-256's output size, and any other reported length is treated as
// failure.
QByteArray sha256(const QByteArray& data)
{
    QByteArray out(32, '\0');
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), size_t(data.size()), bytes(out), &length, EVP_sha256(), nullptr) != 1
        || length != 32)
        return {};
    return out;
}

// EVP_Q_mac computes HMAC-SHA256 in one call. The key length passed is still key.size(), so for an
// empty key the one-byte placeholder contributes no bytes.
QByteArray hmacSha256(const QByteArray& key, const QByteArray& message)
{
    // A zero-length key must still be a valid pointer for the MAC provider.
    static const unsigned char emptyKey[1] = {0};
    QByteArray out(32, '\0');
    size_t length = 0;
    const unsigned char* keyBytes = key.isEmpty() ? emptyKey : bytes(key);
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, keyBytes, size_t(key.size()),
                   bytes(message), size_t(message.size()), bytes(out), size_t(out.size()), &length)
        || length != 32)
        return {};
    return out;
}

// The length bound keeps the output to a single HKDF expand block of 32 bytes. The HKDF
// implementation is fetched from the default library context on every call.
QByteArray hkdfSha256(const QByteArray& ikm, const QByteArray& salt, const QByteArray& info, int length)
{
    if (length < 1 || length > 32)
        return {};
    std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf)
        return {};
    std::unique_ptr<EVP_KDF_CTX, KdfCtxDeleter> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx)
        return {};
    char digest[] = "SHA256";
    // OSSL_PARAM construction takes non-const pointers, so the digest name and the inputs are held
    // in local copies. Only the copy of the input keying material is wiped after the derivation.
    QByteArray ikmCopy = ikm, saltCopy = salt, infoCopy = info;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikmCopy.data(), size_t(ikmCopy.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltCopy.data(), size_t(saltCopy.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, infoCopy.data(), size_t(infoCopy.size())),
        OSSL_PARAM_construct_end(),
    };
    QByteArray out(length, '\0');
    const bool ok = EVP_KDF_derive(ctx.get(), bytes(out), size_t(length), params) == 1;
    wipe(ikmCopy);
    if (!ok) {
        wipe(out);
        return {};
    }
    return out;
}

// Iterations and length must each be at least 1; the output is wiped if PKCS5_PBKDF2_HMAC fails.
QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int iterations, int length)
{
    if (iterations < 1 || length < 1)
        return {};
    QByteArray out(length, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), password.size(), bytes(salt), salt.size(), iterations,
                          EVP_sha256(), length, bytes(out)) != 1) {
        wipe(out);
        return {};
    }
    return out;
}

// Outputs are cleared first and assigned only on success. GCM is chosen in one init call, the
// 12-byte IV length is set, and a second init supplies key and IV. Associated data goes in with a
// null output buffer, which GCM authenticates without encrypting.
bool aes256GcmSeal(const QByteArray& key, const QByteArray& iv, const QByteArray& aad,
                   const QByteArray& plaintext, QByteArray& ciphertext, QByteArray& tag)
{
    ciphertext.clear();
    tag.clear();
    if (key.size() != kAes256KeySize || iv.size() != kGcmIvSize)
        return false;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmIvSize, nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(iv)) != 1)
        return false;
    if (!aad.isEmpty() && EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes(aad), aad.size()) != 1)
        return false;
    // GCM is a stream mode, so the ciphertext is exactly as long as the plaintext. For example, a
    // 100-byte plaintext gives 100 bytes from the update call and 0 from the final call, which the
    // written + length check requires.
    QByteArray out(plaintext.size(), '\0');
    int written = 0;
    if (!plaintext.isEmpty()) {
        if (EVP_EncryptUpdate(ctx.get(), bytes(out), &length, bytes(plaintext), plaintext.size()) != 1)
            return false;
        written = length;
    }
    unsigned char finalBlock[16];
    if (EVP_EncryptFinal_ex(ctx.get(), finalBlock, &length) != 1 || written + length != plaintext.size())
        return false;
    QByteArray outTag(kGcmTagSize, '\0');
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, outTag.data()) != 1)
        return false;
    ciphertext = out;
    tag = outTag;
    return true;
}

// Mirrors the seal: size checks, which here include the 16-byte tag, then GCM set up with the
// 12-byte IV, optional associated data, and decryption into a scratch buffer.
bool aes256GcmOpen(const QByteArray& key, const QByteArray& iv, const QByteArray& aad,
                   const QByteArray& ciphertext, const QByteArray& tag, QByteArray& plaintext)
{
    plaintext.clear();
    if (key.size() != kAes256KeySize || iv.size() != kGcmIvSize || tag.size() != kGcmTagSize)
        return false;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmIvSize, nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(iv)) != 1)
        return false;
    if (!aad.isEmpty() && EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes(aad), aad.size()) != 1)
        return false;
    QByteArray out(ciphertext.size(), '\0');
    if (!ciphertext.isEmpty()
        && EVP_DecryptUpdate(ctx.get(), bytes(out), &length, bytes(ciphertext), ciphertext.size()) != 1) {
        wipe(out);
        return false;
    }
    // The tag is copied because the control call takes a non-const pointer. It must be set before
    // DecryptFinal, which is where the tag is checked.
    QByteArray tagCopy = tag;
    unsigned char finalBlock[16];
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tagCopy.data()) != 1
        || EVP_DecryptFinal_ex(ctx.get(), finalBlock, &length) != 1) {
        // Unauthenticated plaintext never leaves this function.
        wipe(out);
        return false;
    }
    plaintext = out;
    return true;
}

// CRYPTO_memcmp takes a time that depends on the length only, not on where the bytes differ. Empty
// inputs are rejected, so two empty values never compare equal.
bool secureEqual(const QByteArray& a, const QByteArray& b)
{
    if (a.isEmpty() || a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

void wipe(QByteArray& secret)
{
    if (!secret.isEmpty())
        OPENSSL_cleanse(secret.data(), size_t(secret.size()));
    secret.clear();
}

void releaseThreadState()
{
    OPENSSL_thread_stop();
}

} // namespace CryptoPrimitives
