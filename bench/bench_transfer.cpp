// Sends a 1 GiB file from one file-transfer manager to another over loopback,
// as OCFT1 and as OCFT2, and prints the throughput next to two references
// measured in the same run: AES-256-GCM on one thread through EVP, and a plain
// Qt loopback TCP copy of the same size. The file lives in a temporary folder
// that is removed at the end. The receiving side (Bob's client and managers,
// the reference's reading socket) runs on a thread of its own, as the peer's
// program would run in a process of its own; the sender stays on this thread.
// Both peers share this machine's cores, so the figures also give the CPU
// time each transfer cost: where the cores are the bound, that is what tells
// OCFT2 apart from OCFT1. `--rounds N` sets how many of each are measured.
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

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/resource.h>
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

// CPU seconds this process has used so far, every thread and the kernel's
// work on its behalf included: on two cores shared by both peers, this is
// what bounds the transfers.
double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Measurement {
    double megabytesPerSecond = 0.0;
    double cpuSeconds = 0.0;
};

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

// This machine is a virtual one whose free memory is handed back to the host
// a few seconds after it is freed; the next write into the page cache then
// waits for the host to supply every page again, which costs more than the
// transfer itself and falls on whichever transfer comes after a pause.
// Touching and freeing as much memory as the copy will need just before a
// measurement gives both kinds of transfer the same, warm memory.
void warmFreeMemory()
{
    const size_t size = size_t(kFileSize) + (size_t(256) << 20);
    std::unique_ptr<char[]> memory(new char[size]);
    for (size_t at = 0; at < size; at += 4096)
        memory[at] = char(at);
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

Measurement transfer(TransferPeers& peers, const QString& source, const QString& saved)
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
        return {};
    warmFreeMemory();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    bool accepted = false;
    QMetaObject::invokeMethod(
        receiver, [&] { accepted = receiver->acceptOffer(offer, saved); }, Qt::BlockingQueuedConnection);
    const bool ended = accepted && runUntil([&] { return !failure.isEmpty() || (received && sent); });
    const qint64 nanos = timer.nsecsElapsed();
    const double cpu = cpuSeconds() - cpuBefore;
    if (!ended || !failure.isEmpty() || QFileInfo(saved).size() != kFileSize) {
        std::fprintf(stderr, "transfer failed: %s\n", failure.isEmpty() ? "no result" : qPrintable(failure));
        return {};
    }
    removeAndSettle(saved);
    return {megabytesPerSecond(kFileSize, nanos), cpu};
}

// Both sides Secure (the next offer is OCFT2) or both out of it (OCFT1).
bool setSecure(TransferPeers& peers, bool secure)
{
    if (secure)
        peers.alice.encryption->requestEncryption(peers.bob.name);
    else
        peers.alice.encryption->disableEncryption(peers.bob.name);
    auto settled = [&] {
        bool bobSecure = false;
        QMetaObject::invokeMethod(
            peers.bob.encryption.get(),
            [&] { bobSecure = peers.bob.encryption->state(peers.alice.name) == PeerEncryptionState::Secure; },
            Qt::BlockingQueuedConnection);
        const bool aliceSecure = peers.alice.encryption->state(peers.bob.name) == PeerEncryptionState::Secure;
        return bobSecure == secure && aliceSecure == secure;
    };
    return runUntil(settled);
}

} // namespace

int main(int argc, char** argv)
{
    TestEnvironment::isolate();
    QApplication app(argc, argv);
    AppIdentity::apply();

    // Rounds measure OCFT2 and OCFT1 one after the other, so that whatever
    // the machine does meanwhile (write-back, another guest) falls on both
    // alike; the medians are compared.
    int rounds = 3;
    const QStringList arguments = app.arguments();
    const qsizetype roundsAt = arguments.indexOf(QStringLiteral("--rounds"));
    if (roundsAt >= 0 && roundsAt + 1 < arguments.size())
        rounds = qBound(1, arguments.at(roundsAt + 1).toInt(), 50);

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
    QThread receiving;
    receiving.start();
    moveParty(peers.bob, &receiving);

    const double gcm = gcmReference();
    const double tcp = tcpReference(&receiving);

    std::printf("1 GiB over loopback (MB/s = 10^6 bytes per second; CPU = seconds of both peers)\n");
    std::printf("  reference AES-256-GCM, one thread, EVP : %8.1f MB/s\n", gcm);
    std::printf("  reference Qt TCP copy, loopback        : %8.1f MB/s\n", tcp);
    std::vector<double> sealed;
    std::vector<double> plain;
    // Round 0 warms up what a first transfer pays once (the threads' heaps,
    // the connections, the file cache) and is not counted. The order in a
    // round alternates so that neither kind always follows the pause.
    for (int round = 0; round <= rounds; ++round) {
        Measurement measured[2];
        const bool sealedFirst = round % 2 == 1;
        for (const bool secure : {sealedFirst, !sealedFirst}) {
            if (!setSecure(peers, secure)) {
                std::fprintf(stderr, "the conversation did not %s\n", secure ? "become Secure" : "leave Secure");
                return 1;
            }
            measured[secure ? 1 : 0] = transfer(peers, source, saved);
        }
        if (round == 0)
            continue;
        std::printf("  round %d: OCFT2 %8.1f MB/s, %5.2f s CPU; OCFT1 %8.1f MB/s, %5.2f s CPU\n", round,
                    measured[1].megabytesPerSecond, measured[1].cpuSeconds, measured[0].megabytesPerSecond,
                    measured[0].cpuSeconds);
        std::fflush(stdout);
        sealed.push_back(measured[1].megabytesPerSecond);
        plain.push_back(measured[0].megabytesPerSecond);
    }

    moveParty(peers.bob, QThread::currentThread());
    receiving.quit();
    receiving.wait();

    const double encrypted = median(sealed);
    const double unsealed = median(plain);
    const double slower = qMin(gcm, tcp);
    std::printf("  OCFT1 transfer, median                 : %8.1f MB/s\n", unsealed);
    std::printf("  OCFT2 transfer, median                 : %8.1f MB/s\n", encrypted);
    std::printf("  OCFT2 / slower reference               : %8.1f %%  (goal 70 %%)\n",
                slower > 0 ? 100.0 * encrypted / slower : 0.0);
    std::printf("  OCFT2 / OCFT1                          : %8.1f %%  (goal 85 %%)\n",
                unsealed > 0 ? 100.0 * encrypted / unsealed : 0.0);
    return 0;
}
