/*
 * Builds and checks the fixed header that opens a transfer stream: a magic that marks the stream
 * plain or encrypted, the offer's 8-byte cookie at offset 5, the file size as 8 big-endian bytes
 * at offset 13, and, only when encrypted, the nonce at offset 21. makeHeader writes the sender's
 * side. parseHeader reads the receiver's side from a growing buffer and strips the header once it
 * matches the offer.
 */
#include "transfer/filetransfermanager.h"

#include "transfer/gcmstream.h"

#include <QtEndian>

namespace {

constexpr int kCookieSize = 8;
constexpr int kCookieOffset = 5;
constexpr int kSizeOffset = 13;
constexpr int kNonceOffset = 21;

} // namespace

QString FileTransferManager::idFor(const QByteArray& cookie)
{
    // An 8-byte cookie gives 16 hex characters.
    return QString::fromLatin1(cookie.toHex());
}

QByteArray FileTransferManager::makeHeader(const QByteArray& cookie, quint64 size, bool encrypted,
                                           const QByteArray& nonce)
{
    QByteArray header;
    header.reserve(EncryptedHeaderSize);
    header.append(encrypted ? MAGIC_ENCRYPTED : MAGIC_PLAIN, MagicSize);
    header.append(cookie.left(kCookieSize));
    char sizeBytes[8];
    qToBigEndian(size, sizeBytes);
    header.append(sizeBytes, sizeof sizeBytes);
    if (encrypted)
        header.append(nonce.left(GcmStream::NonceSize));
    return header;
}

// Three outcomes: true on a match; false with needMore while bytes are missing; false alone on a
// wrong magic, cookie or size.
bool FileTransferManager::parseHeader(QByteArray& buffer, const QByteArray& cookie, quint64 size, bool& encrypted,
                                      QByteArray& nonce, bool& needMore)
{
    needMore = false;
    encrypted = false;
    nonce.clear();
    // The plain length is checked first because the magic that tells which length applies must be
    // present before it can be read.
    if (buffer.size() < PlainHeaderSize) {
        needMore = true;
        return false;
    }
    if (buffer.startsWith(QByteArrayView(MAGIC_ENCRYPTED, MagicSize)))
        encrypted = true;
    else if (!buffer.startsWith(QByteArrayView(MAGIC_PLAIN, MagicSize)))
        return false;
    const int headerSize = encrypted ? EncryptedHeaderSize : PlainHeaderSize;
    if (buffer.size() < headerSize) {
        needMore = true;
        return false;
    }
    if (buffer.mid(kCookieOffset, kCookieSize) != cookie.left(kCookieSize)
        || qFromBigEndian<quint64>(buffer.constData() + kSizeOffset) != size)
        return false;
    if (encrypted)
        nonce = buffer.mid(kNonceOffset, GcmStream::NonceSize);
    // Leaves only the payload bytes that came after the header.
    buffer.remove(0, headerSize);
    return true;
}
