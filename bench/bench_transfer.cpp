// Sends a 1 GiB file from one file-transfer manager to another over loopback,
// as OCFT1 and as OCFT2, and prints the throughput next to two references
// measured in the same run: AES-256-GCM on one thread through EVP, and a plain
// Qt loopback TCP copy of the same size. The file lives in a temporary folder
// that is removed at the end. The receiving side (Bob's client and managers,
// the reference's reading socket) runs on a thread of its own, as the peer's
// program would run in a process of its own; the sender stays on this thread.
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
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>

#include <unistd.h>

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
    // Otherwise the kernel writes this gigabyte back to disk during the first
    // measurement and charges it to whichever transfer runs first.
    return file.flush() && ::fsync(file.handle()) == 0;
}

// The received copy is dirty page cache until written back; the next
// measurement must not pay for it.
void removeAndSettle(const QString& path)
{
    QFile::remove(path);
    ::sync();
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

// A plain copy between two Qt sockets on loopback, from memory to nowhere,
// with the same block size and back-pressure limit; the reader lives on the
// receiving thread.
double tcpReference(QThread* receiving)
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 0.0;
    QTcpSocket writer;
    writer.connectToHost(QHostAddress::LocalHost, server.serverPort());
    if (!writer.waitForConnected(kWaitMs) || !server.waitForNewConnection(kWaitMs))
        return 0.0;
    QTcpSocket* reader = server.nextPendingConnection();
    reader->setParent(nullptr);
    std::atomic<qint64> received = 0;
    QObject::connect(reader, &QTcpSocket::readyRead, reader, [&] { received += reader->readAll().size(); });
    reader->moveToThread(receiving);
    const QByteArray block = CryptoPrimitives::randomBytes(int(FileTransferManager::BlockSize));
    qint64 sent = 0;
    auto pump = [&] {
        while (writer.bytesToWrite() <= FileTransferManager::MaxWaitingBytes && sent < kFileSize) {
            writer.write(block);
            sent += block.size();
        }
    };
    QObject::connect(&writer, &QTcpSocket::bytesWritten, &writer, pump);
    QElapsedTimer timer;
    timer.start();
    pump();
    const bool ok = runUntil([&] { return received >= kFileSize; });
    const qint64 nanos = timer.nsecsElapsed();
    QMetaObject::invokeMethod(reader, [reader] { delete reader; }, Qt::BlockingQueuedConnection);
    return ok ? megabytesPerSecond(kFileSize, nanos) : 0.0;
}

// Bob's objects, signed on and secured on this thread, then handed over.
void moveParty(TransferPeers::Party& party, QThread* thread)
{
    auto move = [&party, thread] {
        party.client->moveToThread(thread);
        party.encryption->moveToThread(thread);
        party.transfers->moveToThread(thread);
    };
    if (party.transfers->thread() == QThread::currentThread())
        move();
    else
        QMetaObject::invokeMethod(party.transfers.get(), move, Qt::BlockingQueuedConnection);
}

double transfer(TransferPeers& peers, const QString& source, const QString& saved)
{
    FileTransferManager* receiver = peers.bob.transfers.get();
    // Results come back to this thread through queued connections.
    QObject results;
    FileTransferOfferInfo offer;
    bool received = false;
    bool sent = false;
    QString failure;
    QObject::connect(receiver, &FileTransferManager::incomingOffer, &results,
                     [&](const FileTransferOfferInfo& o) { offer = o; });
    QObject::connect(receiver, &FileTransferManager::transferFinished, &results, [&] { received = true; });
    QObject::connect(receiver, &FileTransferManager::transferFailed, &results,
                     [&](const QString&, const QString& message) { failure = message; });
    QObject::connect(peers.alice.transfers.get(), &FileTransferManager::transferFinished, &results,
                     [&] { sent = true; });

    if (!peers.alice.transfers->sendFile(peers.bob.name, source)
        || !runUntil([&] { return !offer.cookie.isEmpty(); }))
        return 0.0;
    QElapsedTimer timer;
    timer.start();
    bool accepted = false;
    QMetaObject::invokeMethod(
        receiver, [&] { accepted = receiver->acceptOffer(offer, saved); }, Qt::BlockingQueuedConnection);
    const bool ended = accepted && runUntil([&] { return !failure.isEmpty() || (received && sent); });
    const qint64 nanos = timer.nsecsElapsed();
    if (!ended || !failure.isEmpty() || QFileInfo(saved).size() != kFileSize) {
        std::fprintf(stderr, "transfer failed: %s\n", failure.isEmpty() ? "no result" : qPrintable(failure));
        return 0.0;
    }
    removeAndSettle(saved);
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

    if (!peers.makeSecure()) {
        std::fprintf(stderr, "no secure session\n");
        return 1;
    }
    QThread receiving;
    receiving.start();
    moveParty(peers.bob, &receiving);

    const double gcm = gcmReference();
    const double tcp = tcpReference(&receiving);
    // A transfer is OCFT2 when offered in a Secure conversation, OCFT1 once
    // the conversation has left it on both sides.
    const double encrypted = transfer(peers, source, saved);
    peers.alice.encryption->disableEncryption(peers.bob.name);
    auto bobStillSecure = [&] {
        bool secure = true;
        QMetaObject::invokeMethod(
            peers.bob.encryption.get(),
            [&] { secure = peers.bob.encryption->state(peers.alice.name) == PeerEncryptionState::Secure; },
            Qt::BlockingQueuedConnection);
        return secure;
    };
    if (!runUntil([&] { return !bobStillSecure(); })) {
        std::fprintf(stderr, "the session did not end\n");
        return 1;
    }
    const double plain = transfer(peers, source, saved);

    moveParty(peers.bob, QThread::currentThread());
    receiving.quit();
    receiving.wait();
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
