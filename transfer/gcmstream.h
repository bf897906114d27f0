#pragma once

#include <QByteArray>

#include <memory>

struct evp_cipher_ctx_st;

// One running AES-256-GCM stream through OpenSSL EVP, without associated
// data: a transfer seals or opens its whole payload as a single message, one
// block at a time, so nothing larger than a block is ever held in memory.
// Every step reports failure through its result.
class GcmStream
{
public:
    static constexpr int KeySize = 32;
    static constexpr int NonceSize = 12;
    static constexpr int TagSize = 16;

    GcmStream();
    ~GcmStream();
    GcmStream(const GcmStream&) = delete;
    GcmStream& operator=(const GcmStream&) = delete;

    bool startEncryption(const QByteArray& key, const QByteArray& nonce);
    bool startDecryption(const QByteArray& key, const QByteArray& nonce);
    bool isStarted() const { return bool(m_ctx); }

    // Transforms `length` bytes into `out`, which must have room for them
    // (GCM output has the input's length).
    bool update(const char* in, qsizetype length, char* out);
    // Ends encryption, appending any final output to `tail`.
    bool finishEncryption(QByteArray& tail);
    // The tag of a finished encryption; empty when it is not available.
    QByteArray encryptionTag() const;
    // Ends decryption against the expected tag; true only when it verifies.
    // Any final output is appended to `tail`.
    bool finishDecryption(const QByteArray& tag, QByteArray& tail);

private:
    struct CtxDeleter {
        void operator()(evp_cipher_ctx_st* ctx) const;
    };
    bool start(const QByteArray& key, const QByteArray& nonce, bool encrypt);

    std::unique_ptr<evp_cipher_ctx_st, CtxDeleter> m_ctx;
    bool m_encrypt = false;
    bool m_finished = false;
    bool m_sealed = false;
};
