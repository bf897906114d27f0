// Sends a 1 GiB file from one file-transfer manager to another over loopback,
// as OCFT1 and as OCFT2, and prints the throughput next to two references
// measured in the same run: AES-256-GCM on one thread through EVP, and a plain
// Qt loopback TCP copy of the same size. The file lives in a temporary folder
// that is removed at the end.
#include "app/appidentity.h"
#include "crypto/cryptoprimitives.h"
#include "support/testenvironment.h"
#include "support/transferpeers.h"
#include "transfer/filetransfermanager.h"
#include "transfer/gcmstream.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

constexpr qint64 kFileSize = qint64(1) << 30;
constexpr qint64 kChunk = 1 << 20;
constexpr int kWaitMs = 10 * 60 * 1000;

// Runs the event loop until `done` holds. QTest::qWaitFor sleeps 10 ms
// between rounds and would measure its own naps instead of the sockets.
template <typename Done>
bool runUntil(Done done)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(1);
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

double megabytesPerSecond(qint64 bytes, qint64 nanos)
{
    return nanos > 0 ? double(bytes) / 1e6 / (double(nanos) / 1e9) : 0.0;
}

bool writeSource(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray chunk = CryptoPrimitives::randomBytes(int(kChunk));
    for (qint64 written = 0; written < kFileSize; written += kChunk)
        if (file.write(chunk) != kChunk)
            return false;
    return true;
}

// One thread sealing the whole size through EVP in transfer-sized blocks.
double gcmReference()
{
    GcmStream stream;
    if (!stream.startEncryption(CryptoPrimitives::randomBytes(GcmStream::KeySize),
                                CryptoPrimitives::randomBytes(GcmStream::NonceSize)))
        return 0.0;
    QByteArray block = CryptoPrimitives::randomBytes(int(FileTransferManager::BlockSize));
    QElapsedTimer timer;
    timer.start();
    for (qint64 done = 0; done < kFileSize; done += block.size())
        if (!stream.update(block.constData(), block.size(), block.data()))
            return 0.0;
    QByteArray tail;
    stream.finishEncryption(tail);
    return megabytesPerSecond(kFileSize, timer.nsecsElapsed());
}

// A plain copy between two Qt sockets on loopback in this thread, from
// memory to nowhere, with the same block size and back-pressure limit.
double tcpReference()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 0.0;
    QTcpSocket writer;
    writer.connectToHost(QHostAddress::LocalHost, server.serverPort());
    if (!writer.waitForConnected(kWaitMs) || !server.waitForNewConnection(kWaitMs))
        return 0.0;
    QTcpSocket* reader = server.nextPendingConnection();
    const QByteArray block = CryptoPrimitives::randomBytes(int(FileTransferManager::BlockSize));
    qint64 sent = 0;
    qint64 received = 0;
    auto pump = [&] {
        while (writer.bytesToWrite() <= FileTransferManager::MaxWaitingBytes && sent < kFileSize) {
            writer.write(block);
            sent += block.size();
        }
    };
    QObject::connect(&writer, &QTcpSocket::bytesWritten, &writer, pump);
    QObject::connect(reader, &QTcpSocket::readyRead, reader, [&] { received += reader->readAll().size(); });
    QElapsedTimer timer;
    timer.start();
    pump();
    if (!runUntil([&] { return received >= kFileSize; }))
        return 0.0;
    return megabytesPerSecond(received, timer.nsecsElapsed());
}

double transfer(TransferPeers& peers, const QString& source, const QString& saved)
{
    QSignalSpy received(peers.bob.transfers.get(), &FileTransferManager::transferFinished);
    QSignalSpy sent(peers.alice.transfers.get(), &FileTransferManager::transferFinished);
    QSignalSpy failed(peers.bob.transfers.get(), &FileTransferManager::transferFailed);
    if (!peers.alice.transfers->sendFile(peers.bob.name, source))
        return 0.0;
    const FileTransferOfferInfo offer = peers.nextOffer(peers.bob);
    QElapsedTimer timer;
    timer.start();
    if (!peers.bob.transfers->acceptOffer(offer, saved))
        return 0.0;
    const bool ended = runUntil([&] { return !failed.isEmpty() || (!received.isEmpty() && !sent.isEmpty()); });
    const qint64 nanos = timer.nsecsElapsed();
    if (!ended || !failed.isEmpty() || QFileInfo(saved).size() != kFileSize) {
        std::fprintf(stderr, "transfer failed: %s\n",
                     failed.isEmpty() ? "no result" : qPrintable(failed.first().at(1).toString()));
        return 0.0;
    }
    QFile::remove(saved);
    return megabytesPerSecond(kFileSize, nanos);
}

} // namespace

int main(int argc, char** argv)
{
    TestEnvironment::isolate();
    QApplication app(argc, argv);
    AppIdentity::apply();

    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    const QString saved = dir.filePath(QStringLiteral("received.bin"));
    if (!dir.isValid() || !writeSource(source)) {
        std::fprintf(stderr, "could not create the 1 GiB source file\n");
        return 1;
    }

    TransferPeers peers;
    if (!peers.ready()) {
        std::fprintf(stderr, "the two accounts did not sign on\n");
        return 1;
    }

    const double gcm = gcmReference();
    const double tcp = tcpReference();
    const double plain = transfer(peers, source, saved);
    if (!peers.makeSecure()) {
        std::fprintf(stderr, "no secure session\n");
        return 1;
    }
    const double encrypted = transfer(peers, source, saved);
    const double slower = qMin(gcm, tcp);

    std::printf("1 GiB over loopback (MB/s = 10^6 bytes per second)\n");
    std::printf("  reference AES-256-GCM, one thread, EVP : %8.1f MB/s\n", gcm);
    std::printf("  reference Qt TCP copy, loopback        : %8.1f MB/s\n", tcp);
    std::printf("  OCFT1 transfer                         : %8.1f MB/s\n", plain);
    std::printf("  OCFT2 transfer                         : %8.1f MB/s\n", encrypted);
    std::printf("  OCFT2 / slower reference               : %8.1f %%  (goal 70 %%)\n",
                slower > 0 ? 100.0 * encrypted / slower : 0.0);
    std::printf("  OCFT2 / OCFT1                          : %8.1f %%  (goal 85 %%)\n",
                plain > 0 ? 100.0 * encrypted / plain : 0.0);
    return 0;
}
