#pragma once

#include <QByteArray>

// Thin wrappers over OpenSSL 3 (EVP and friends) in the byte-array shapes the
// protocols use. Every function returns an empty value or false on failure and
// never throws; none of them logs.
namespace CryptoPrimitives {

// Cryptographically secure random bytes; empty on failure or when length <= 0.
QByteArray randomBytes(int length);

// X25519 with raw 32-byte keys.
bool generateX25519KeyPair(QByteArray& privateKey, QByteArray& publicKey);
QByteArray x25519PublicKey(const QByteArray& privateKey);
QByteArray x25519(const QByteArray& privateKey, const QByteArray& peerPublicKey);

QByteArray sha256(const QByteArray& data);
QByteArray hmacSha256(const QByteArray& key, const QByteArray& message);
// HKDF-SHA256 limited to a single expand block: length must be 1..32.
QByteArray hkdfSha256(const QByteArray& ikm, const QByteArray& salt, const QByteArray& info, int length);
QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int iterations, int length);

// AES-256-GCM with a 12-byte IV and a 16-byte tag. Associated data is skipped
// when empty.
bool aes256GcmSeal(const QByteArray& key, const QByteArray& iv, const QByteArray& aad,
                   const QByteArray& plaintext, QByteArray& ciphertext, QByteArray& tag);
bool aes256GcmOpen(const QByteArray& key, const QByteArray& iv, const QByteArray& aad,
                   const QByteArray& ciphertext, const QByteArray& tag, QByteArray& plaintext);

// Constant-time comparison; false when the lengths differ or are zero.
bool secureEqual(const QByteArray& a, const QByteArray& b);

// Overwrites the bytes with zeros (OPENSSL_cleanse) and empties the array. A
// buffer shared with other copies is detached first, so only this copy is
// wiped: keep secrets in one owner.
void wipe(QByteArray& secret);
// Frees what the library keeps for the calling thread (its error queue).
// For work run on a pooled thread, which outlives the work: the state would
// otherwise stay until the pool ends the thread.
void releaseThreadState();

} // namespace CryptoPrimitives
