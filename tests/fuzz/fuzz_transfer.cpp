// The receiving side of a file transfer stream: the header
// (FileTransferManager::parseHeader) fed in the chunk sizes the input
// chooses, then the payload through the GCM stream steps as an incoming
// transfer takes them: decrypt up to the announced size, collect the tag,
// verify. Input: one chunk size byte, a 2-byte announced file size, then the
// stream.

#include "fuzzinput.h"

#include "transfer/filetransfermanager.h"
#include "transfer/gcmstream.h"

namespace {

// Both the seeds and parseHeader use this one cookie, so a header built by makeHeader is accepted
// when it is read back.
const QByteArray cookie = QByteArrayLiteral("FuzzCook");
// One fixed key serves both sealing the seed and decrypting the input, so the encrypted seed's tag
// verifies.
const QByteArray key(GcmStream::KeySize, '\x5A');

// The layout matches what LLVMFuzzerTestOneInput reads: the chunk byte, then the size high byte
// first. For example, the 28-byte content gives the bytes 0x00 0x1C.
QByteArray seed(quint8 chunk, quint16 size, const QByteArray& stream)
{
    QByteArray out;
    out.append(char(chunk)).append(char(size >> 8)).append(char(size & 0xFF));
    return out + stream;
}

void writeSeeds(const QString& directory)
{
    const QByteArray content = QByteArrayLiteral("the content of a small file\n");
    const quint16 size = quint16(content.size());
    Fuzz::writeSeed(directory, QStringLiteral("plain"),
                    seed(7, size, FileTransferManager::makeHeader(cookie, size, false, {}) + content));
    const QByteArray nonce(GcmStream::NonceSize, '\x11');
    GcmStream cipher;
    QByteArray sealed(content.size(), '\0');
    QByteArray tail;
    if (!cipher.startEncryption(key, nonce) || !cipher.update(content.constData(), content.size(), sealed.data())
        || !cipher.finishEncryption(tail))
        qFatal("sealing the seed failed");
    // The stream order is header, ciphertext, whatever finishEncryption returned, then the tag.
    // This is the order in which the loop below decrypts the announced bytes and then collects
    // TagSize tag bytes.
    const QByteArray encrypted = FileTransferManager::makeHeader(cookie, size, true, nonce) + sealed + tail
        + cipher.encryptionTag();
    Fuzz::writeSeed(directory, QStringLiteral("encrypted"), seed(0, size, encrypted));
    Fuzz::writeSeed(directory, QStringLiteral("encrypted-chunked"), seed(5, size, encrypted));
    // An announced size of zero with no tag bytes reaches the header path and then stops, because
    // no tag ever arrives.
    Fuzz::writeSeed(directory, QStringLiteral("empty-file"), seed(0, 0, FileTransferManager::makeHeader(cookie, 0, true, nonce)));
}

}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    Fuzz::startTarget(argc, argv, writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    // A chunk size of 0 feeds the whole stream as one chunk.
    const qsizetype chunkSize = input.u8();
    const quint64 fileSize = input.u16();
    const QByteArray stream = input.rest();

    QByteArray header;
    bool headerParsed = false;
    bool encrypted = false;
    GcmStream cipher;
    quint64 received = 0;
    QByteArray tag;
    for (qsizetype pos = 0; pos < stream.size();) {
        const qsizetype length = chunkSize == 0 ? stream.size() : chunkSize;
        QByteArray chunk = stream.mid(pos, length);
        pos += length;
        if (!headerParsed) {
            header.append(chunk);
            QByteArray nonce;
            bool needMore = false;
            // While needMore is set, chunks keep being appended to header. Any other failure ends
            // the input.
            if (!FileTransferManager::parseHeader(header, cookie, fileSize, encrypted, nonce, needMore)) {
                if (needMore)
                    continue;
                return 0; // refused, as the transfer would be
            }
            headerParsed = true;
            if (encrypted && (nonce.size() != GcmStream::NonceSize || !cipher.startDecryption(key, nonce)))
                return 0;
            // Whatever parseHeader leaves in header is handled as the first payload bytes.
            chunk = std::move(header);
        }
        // received never exceeds fileSize, so the subtraction cannot wrap. For example, with
        // fileSize 28, received 25 and a 5-byte chunk, take is 3 and the last 2 bytes count
        // towards the tag.
        const qsizetype take = qsizetype(qMin<quint64>(quint64(chunk.size()), fileSize - received));
        if (encrypted) {
            if (take > 0 && !cipher.update(chunk.constData(), take, chunk.data()))
                return 0;
            // Only bytes past the announced content go to the tag, and only until TagSize bytes
            // are held. Anything after that is not used.
            const qsizetype missingTag = GcmStream::TagSize - tag.size();
            if (missingTag > 0)
                tag.append(chunk.constData() + take, qMin(chunk.size() - take, missingTag));
        }
        received += quint64(take);
        // Verification runs once both the content and the tag are complete, and the input ends
        // there. A plain transfer just runs to the end of the stream.
        if (encrypted && received == fileSize && tag.size() == GcmStream::TagSize) {
            QByteArray tail;
            cipher.finishDecryption(tag, tail);
            return 0;
        }
    }
    return 0;
}
