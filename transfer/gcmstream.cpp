/*
 * Runs one AES-256-GCM message through an OpenSSL EVP context. start discards any earlier context
 * and keys a new one. update transforms bytes of equal length. One finish call then ends the
 * stream. m_finished blocks further updates or a second finish, even when the finish fails.
 * m_sealed marks a successful encryption finish, the only state in which encryptionTag returns a
 * tag.
 */
#include "transfer/gcmstream.h"

#include <openssl/evp.h>

#include <limits>

namespace {

const unsigned char* bytes(const char* data)
{
    return reinterpret_cast<const unsigned char*>(data);
}

unsigned char* bytes(char* data)
{
    return reinterpret_cast<unsigned char*>(data);
}

} // namespace

void GcmStream::CtxDeleter::operator()(evp_cipher_ctx_st* ctx) const
{
    EVP_CIPHER_CTX_free(ctx);
}

GcmStream::GcmStream() = default;
GcmStream::~GcmStream() = default;

bool GcmStream::startEncryption(const QByteArray& key, const QByteArray& nonce)
{
    return start(key, nonce, true);
}

bool GcmStream::startDecryption(const QByteArray& key, const QByteArray& nonce)
{
    return start(key, nonce, false);
}

bool GcmStream::start(const QByteArray& key, const QByteArray& nonce, bool encrypt)
{
    // The reset comes first, so a start that fails leaves isStarted() false and no earlier stream
    // usable.
    m_ctx.reset();
    m_finished = false;
    m_sealed = false;
    if (key.size() != KeySize || nonce.size() != NonceSize)
        return false;
    std::unique_ptr<evp_cipher_ctx_st, CtxDeleter> ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return false;
    // The cipher is chosen without key or nonce so the nonce length can be set before both are
    // supplied in the second init call.
    const int init = encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr)
                             : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    if (init != 1 || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) != 1)
        return false;
    const int keyed = encrypt
        ? EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key.constData()), bytes(nonce.constData()))
        : EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key.constData()), bytes(nonce.constData()));
    if (keyed != 1)
        return false;
    m_ctx = std::move(ctx);
    m_encrypt = encrypt;
    return true;
}

bool GcmStream::update(const char* in, qsizetype length, char* out)
{
    // EVP takes an int length, so larger blocks are refused rather than truncated.
    if (!m_ctx || m_finished || length < 0 || length > std::numeric_limits<int>::max())
        return false;
    if (length == 0)
        return true;
    int written = 0;
    const int ok = m_encrypt ? EVP_EncryptUpdate(m_ctx.get(), bytes(out), &written, bytes(in), int(length))
                             : EVP_DecryptUpdate(m_ctx.get(), bytes(out), &written, bytes(in), int(length));
    // GCM keeps no bytes back, so any count other than the input's length counts as failure.
    return ok == 1 && written == int(length);
}

bool GcmStream::finishEncryption(QByteArray& tail)
{
    if (!m_ctx || !m_encrypt || m_finished)
        return false;
    // Set before the final call, so a failed finish still refuses later updates and a second
    // finish.
    m_finished = true;
    QByteArray final(EVP_MAX_BLOCK_LENGTH, '\0');
    int written = 0;
    if (EVP_EncryptFinal_ex(m_ctx.get(), bytes(final.data()), &written) != 1)
        return false;
    // Set only on success, so encryptionTag() stays empty after a failed finish.
    m_sealed = true;
    tail.append(final.constData(), written);
    return true;
}

QByteArray GcmStream::encryptionTag() const
{
    QByteArray tag(TagSize, '\0');
    if (!m_sealed || EVP_CIPHER_CTX_ctrl(m_ctx.get(), EVP_CTRL_GCM_GET_TAG, TagSize, tag.data()) != 1)
        return {};
    return tag;
}

bool GcmStream::finishDecryption(const QByteArray& tag, QByteArray& tail)
{
    if (!m_ctx || m_encrypt || m_finished || tag.size() != TagSize)
        return false;
    m_finished = true;
    // The copy gives EVP_CIPHER_CTX_ctrl the writable buffer it takes, while the caller's tag
    // stays const.
    QByteArray expected = tag;
    if (EVP_CIPHER_CTX_ctrl(m_ctx.get(), EVP_CTRL_GCM_SET_TAG, TagSize, expected.data()) != 1)
        return false;
    QByteArray final(EVP_MAX_BLOCK_LENGTH, '\0');
    int written = 0;
    // The tag check happens here: a mismatch makes the final call fail.
    if (EVP_DecryptFinal_ex(m_ctx.get(), bytes(final.data()), &written) != 1)
        return false;
    tail.append(final.constData(), written);
    return true;
}
