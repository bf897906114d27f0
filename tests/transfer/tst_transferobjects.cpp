/*
 * Tests IncomingTransfer and OutgoingTransfer directly, with the test playing the peer over
 * loopback through its own QTcpServer or QTcpSocket. It then tests them through two
 * FileTransferManagers exchanging offers via TransferPeers. On Linux, holdsOpen inspects
 * /proc/self/fd to prove that an ended transfer has released its files. Endings spies on every end
 * signal, so each test can check one outcome plus one ended signal. init() gives each run a fresh
 * temporary directory, used through path().
 */
#include "crypto/cryptoprimitives.h"
#include "support/testenvironment.h"
#include "support/transferpeers.h"
#include "transfer/filetransfermanager.h"
#include "transfer/gcmstream.h"
#include "transfer/incomingtransfer.h"
#include "transfer/outgoingtransfer.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <unistd.h>

namespace {

constexpr int kTimeoutMs = TransferPeers::TimeoutMs;

// Deterministic content: byte i is (13·i + i/509) mod 256, so the i/509 term breaks the 256-byte
// period. For example, i = 509 gives 6618 mod 256 = 218.
QByteArray payload(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + i / 509) & 0xFF);
    return bytes;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // On a failed open it returns a marker instead of empty bytes, so an absent file cannot
    // compare equal to an empty payload.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // True only when the file opened and every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Whether this process still has a descriptor open on `path`, unlinked or not.
bool holdsOpen(const QString& path)
{
    // Walks this process's descriptor links and compares each target with the path.
    const QByteArray wanted = QFile::encodeName(path);
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString& fd : fds) {
        char target[4096];
        const QByteArray link = QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd);
        // readlink does not null-terminate, so only length bytes are used. A length of -1 (a
        // descriptor gone since the listing) is skipped, and targets longer than the buffer are
        // cut at 4096 bytes.
        const ssize_t length = ::readlink(link.constData(), target, sizeof target);
        // A prefix match still catches an unlinked file, whose link Linux shows with " (deleted)"
        // appended. It also means holdsOpen(saved) is true while saved's part file is open.
        if (length > 0 && QByteArray(target, int(length)).startsWith(wanted))
            return true;
    }
    return false;
}

// Every way a transfer reports its end, counted.
struct Endings {
    explicit Endings(FileTransfer* transfer)
        : finished(transfer, &FileTransfer::finished)
        , failed(transfer, &FileTransfer::failed)
        , cancelled(transfer, &FileTransfer::cancelled)
        , ended(transfer, &FileTransfer::ended)
    {
    }
    // ended is left out of the sum: it fires alongside whichever outcome occurred, so a correct
    // ending gives outcomes 1 and ended 1.
    qsizetype outcomes() const { return finished.size() + failed.size() + cancelled.size(); }
    QSignalSpy finished;
    QSignalSpy failed;
    QSignalSpy cancelled;
    QSignalSpy ended;
};

// A fixed 8-byte cookie for the headers and offers built by hand in this file.
const QByteArray kCookie = QByteArray::fromHex("31323334a1b2c3d4");

} // namespace

// The per-transfer objects on their own, each against a peer the test plays
// on loopback, then in their managers between two clients on the fake server.
class TransferObjectsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString path(const QString& name) const { return dir->filePath(name); }

private slots:
    void init()
    {
        // Replacing the pointer removes the previous run's directory, so every row starts with an
        // empty one.
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }

    // However a receiving transfer ends, it ends once, closes its part file
    // and its socket, and leaves the destination as its ending says: the
    // user's own file is replaced only by a complete (and verified) file.
    void receiverEndsOnceAndSettlesItsPartFile_data()
    {
        // existing puts the user's file at the destination first. outcome names the signal that
        // must fire. kept says what the destination must hold afterwards: all of the payload, the
        // old file, a prefix of the payload, or nothing.
        QTest::addColumn<bool>("sealed");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("kept");
        for (const bool sealed : {false, true}) {
            const char* kind = sealed ? "OCFT2" : "OCFT1";
            QTest::addRow("%s completes over a file", kind) << sealed << "complete" << true << "finished" << "all";
            QTest::addRow("%s user cancels", kind) << sealed << "user cancels" << true << "cancelled" << "old";
            QTest::addRow("%s peer cancels over a file", kind)
                << sealed << "peer cancels" << true << "cancelled" << "old";
            // A plain part is the user's to keep; bytes of a sealed stream
            // whose tag never came are not.
            QTest::addRow("%s peer cancels", kind)
                << sealed << "peer cancels" << false << "cancelled" << (sealed ? "none" : "part");
            QTest::addRow("%s connection drops", kind) << sealed << "drops" << true << "failed" << "old";
        }
        // Only a sealed stream has a tag to forge, so this row exists only for the sealed case.
        QTest::addRow("OCFT2 tag forged") << true << "forged tag" << true << "failed" << "old";
    }

    void receiverEndsOnceAndSettlesItsPartFile()
    {
        QFETCH(bool, sealed);
        QFETCH(QString, ending);
        QFETCH(bool, existing);
        QFETCH(QString, outcome);
        QFETCH(QString, kept);
#ifndef Q_OS_LINUX
        QSKIP("reads open descriptors from /proc");
#endif
        // 600000 bytes, so half the stream is well over the 100000 bytes of progress waited for
        // below.
        const QByteArray plain = payload(600000);
        const QByteArray old("the user's own file");
        const QString saved = path(QStringLiteral("saved.bin"));
        const QString part = saved + IncomingTransfer::PartSuffix;
        if (existing)
            QVERIFY(writeFile(saved, old));
        const QByteArray key = CryptoPrimitives::randomBytes(GcmStream::KeySize);
        const QByteArray nonce = CryptoPrimitives::randomBytes(GcmStream::NonceSize);
        // The stream is built by hand: the header, then the plain payload or its one-shot GCM
        // ciphertext followed by the tag.
        QByteArray stream = FileTransferManager::makeHeader(kCookie, quint64(plain.size()), sealed, nonce);
        if (sealed) {
            QByteArray ciphertext;
            QByteArray tag;
            QVERIFY(CryptoPrimitives::aes256GcmSeal(key, nonce, {}, plain, ciphertext, tag));
            stream += ciphertext + tag;
        } else {
            stream += plain;
        }
        if (ending == QLatin1String("forged tag"))
            stream[stream.size() - 1] = char(stream.at(stream.size() - 1) ^ 1);

        // The test plays the sender: it listens, and the hand-built offer points the receiver at
        // it.
        QTcpServer sender;
        QVERIFY(sender.listen(QHostAddress::LocalHost));
        FileTransferOfferInfo offer;
        offer.peer = QStringLiteral("alice");
        offer.cookie = kCookie;
        offer.fileName = QStringLiteral("saved.bin");
        offer.fileSize = quint64(plain.size());
        offer.host = QStringLiteral("127.0.0.1");
        offer.port = sender.serverPort();
        offer.encrypted = sealed;
        // The key provider just returns the test's key, which the transfer uses for a sealed
        // stream.
        auto* transfer = new IncomingTransfer(offer, saved, [key] { return key; }, this);
        const QPointer<IncomingTransfer> guard(transfer);
        connect(transfer, &FileTransfer::ended, transfer, &QObject::deleteLater);
        Endings endings(transfer);
        QSignalSpy progress(transfer, &FileTransfer::progressed);
        // prepare() must succeed before start(); the transfer then connects to the test's
        // listener.
        QVERIFY(transfer->prepare());
        transfer->start(kTimeoutMs);
        QVERIFY(sender.waitForNewConnection(kTimeoutMs));
        QTcpSocket* wire = sender.nextPendingConnection();
        // Kept as a QPointer so the socket's state can still be checked after the transfer has
        // ended and may have been deleted.
        const QPointer<QTcpSocket> socket = transfer->findChild<QTcpSocket*>();
        QVERIFY(socket);

        const bool whole = ending == QLatin1String("complete") || ending == QLatin1String("forged tag");
        // Complete and forged-tag rows send the whole stream; every other row sends half and then
        // ends it another way.
        const qsizetype cut = whole ? stream.size() : stream.size() / 2;
        wire->write(stream.left(cut));
        QVERIFY(wire->waitForBytesWritten(kTimeoutMs));
        if (whole) {
            wire->disconnectFromHost();
        } else {
            // Half the file is on disk, beside the destination.
            QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(0).toLongLong() > 100000, kTimeoutMs);
            QVERIFY(QFile::exists(part));
            QCOMPARE(QFile::exists(saved), existing);
            if (ending == QLatin1String("user cancels"))
                transfer->cancel(FileTransfer::CancelledBy::User);
            else if (ending == QLatin1String("peer cancels"))
                transfer->cancel(FileTransfer::CancelledBy::Peer);
            else
                wire->disconnectFromHost();
        }
        QTRY_COMPARE_WITH_TIMEOUT(endings.ended.size(), 1, kTimeoutMs);
        QCOMPARE(endings.outcomes(), 1);
        QSignalSpy* expected = outcome == QLatin1String("finished") ? &endings.finished
            : outcome == QLatin1String("failed")                     ? &endings.failed
                                                                    : &endings.cancelled;
        QCOMPARE(expected->size(), 1);
        // Ended, it lets go of its file and socket before anybody hears of it.
        QVERIFY(!holdsOpen(part));
        QVERIFY(!holdsOpen(saved));
        QVERIFY(!QFile::exists(part));
        if (kept == QLatin1String("all"))
            QVERIFY(readFile(saved) == plain);
        else if (kept == QLatin1String("old"))
            QCOMPARE(readFile(saved), old);
        else if (kept == QLatin1String("part"))
            QVERIFY(plain.startsWith(readFile(saved)) && readFile(saved).size() > 100000);
        else
            QVERIFY(!QFile::exists(saved));
        // The transfer closed its socket, so the test's end of the connection must see the
        // disconnect.
        QTRY_VERIFY_WITH_TIMEOUT(wire->state() == QAbstractSocket::UnconnectedState, kTimeoutMs);

        // Whatever comes later ends nothing a second time.
        if (guard) {
            guard->cancel(FileTransfer::CancelledBy::User);
            if (socket)
                QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!guard, kTimeoutMs);
        QCOMPARE(endings.ended.size(), 1);
        QCOMPARE(endings.outcomes(), 1);
        delete wire;
    }

    // A sender cancelled in the middle of its stream closes its source file,
    // its socket and its listener, and ends once.
    void senderCancelledMidStreamClosesEverything_data()
    {
        QTest::addColumn<bool>("sealed");
        QTest::newRow("OCFT1") << false;
        QTest::newRow("OCFT2") << true;
    }

    void senderCancelledMidStreamClosesEverything()
    {
        QFETCH(bool, sealed);
#ifndef Q_OS_LINUX
        QSKIP("reads open descriptors from /proc");
#endif
        const QString source = path(QStringLiteral("source.bin"));
        // 64 MiB, far more than the socket buffers hold, so the stream cannot finish before the
        // cancel while the test reads nothing.
        QVERIFY(writeFile(source, payload(64 * 1024 * 1024)));
        auto listener = std::make_unique<QTcpServer>();
        QVERIFY(listener->listen(QHostAddress::LocalHost));
        const quint16 port = listener->serverPort();
        const QByteArray key = sealed ? CryptoPrimitives::randomBytes(GcmStream::KeySize) : QByteArray();
        auto* transfer = new OutgoingTransfer(QStringLiteral("bob"), kCookie, source, 64 * 1024 * 1024,
                                              std::move(listener), key, this);
        const QPointer<OutgoingTransfer> guard(transfer);
        connect(transfer, &FileTransfer::ended, transfer, &QObject::deleteLater);
        Endings endings(transfer);
        QSignalSpy progress(transfer, &FileTransfer::progressed);
        transfer->start(kTimeoutMs);

        // The test reads nothing, so the sender soon waits on back-pressure.
        QTcpSocket receiver;
        receiver.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(receiver.waitForConnected(kTimeoutMs));
        // Any progress report means the stream has started and the source is open.
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), kTimeoutMs);
        QVERIFY(holdsOpen(source));
        const QPointer<QTcpSocket> socket = transfer->findChild<QTcpSocket*>();
        const QPointer<QTcpServer> server = transfer->findChild<QTcpServer*>();
        QVERIFY(socket && server);
        // The listener is kept as a child but stops listening once the receiver has connected.
        QVERIFY(!server->isListening());

        // Checked without waiting: cancel emits cancelled and ended and closes the source before
        // it returns.
        transfer->cancel(FileTransfer::CancelledBy::User);
        QCOMPARE(endings.cancelled.size(), 1);
        QCOMPARE(endings.ended.size(), 1);
        QVERIFY(!holdsOpen(source));
        // Still alive because deletion is deferred, but already disconnected.
        QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
        // The receiver hears the connection end.
        QTRY_VERIFY_WITH_TIMEOUT(receiver.state() == QAbstractSocket::UnconnectedState, kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!guard, kTimeoutMs);
        QCOMPARE(endings.outcomes(), 1);
        QCOMPARE(endings.ended.size(), 1);
        // Cancelling a send never removes the source file.
        QVERIFY(QFile::exists(source));
    }

    // Between two clients, a transfer cancelled from inside its own
    // progress report, on either side, ends once on each side, and both
    // managers drop and delete their transfer objects.
    void cancelFromProgressEndsOnceOnBothSides_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::addColumn<bool>("bySender");
        for (const bool secure : {false, true})
            for (const bool bySender : {false, true})
                QTest::addRow("%s, %s cancels", secure ? "OCFT2" : "OCFT1", bySender ? "sender" : "receiver")
                    << secure << bySender;
    }

    void cancelFromProgressEndsOnceOnBothSides()
    {
        QFETCH(bool, secure);
        QFETCH(bool, bySender);
        TransferPeers peers;
        QVERIFY(peers.ready());
        if (secure)
            QVERIFY(peers.makeSecure());
        const QString source = path(QStringLiteral("big.bin"));
        // 32 MiB, so progress is reported before the transfer can finish.
        QVERIFY(writeFile(source, payload(32 * 1024 * 1024)));
        const QString saved = path(QStringLiteral("copy.bin"));
        FileTransferManager* sender = peers.alice.transfers.get();
        FileTransferManager* receiver = peers.bob.transfers.get();
        // canceller is the manager that cancels from its own progress signal; other must learn of
        // the end from outside.
        FileTransferManager* canceller = bySender ? sender : receiver;
        FileTransferManager* other = bySender ? receiver : sender;
        QSignalSpy cancelled(canceller, &FileTransferManager::transferCancelled);
        QSignalSpy finished(canceller, &FileTransferManager::transferFinished);
        QSignalSpy failed(canceller, &FileTransferManager::transferFailed);
        QSignalSpy otherCancelled(other, &FileTransferManager::transferCancelled);
        QSignalSpy otherFinished(other, &FileTransferManager::transferFinished);
        QSignalSpy otherFailed(other, &FileTransferManager::transferFailed);
        int reports = 0;
        // Cancels re-entrantly, inside the manager's own transferProgress emission. Reports with 0
        // bytes done are skipped, so the cancel comes after real progress.
        connect(canceller, &FileTransferManager::transferProgress, canceller,
                [&](const QString& id, quint64 done) {
                    ++reports;
                    if (done > 0)
                        canceller->cancelTransfer(id);
                });

        QVERIFY(sender->sendFile(peers.bob.name, source));
        const FileTransferOfferInfo offer = peers.nextOffer(peers.bob);
        QVERIFY(!offer.cookie.isEmpty());
        const QString id = FileTransferManager::idFor(offer.cookie);
        QVERIFY(receiver->acceptOffer(offer, saved));

        // Only the cancelling side is sure to report cancelled; its payload must be just the
        // transfer id.
        QTRY_COMPARE_WITH_TIMEOUT(cancelled.size(), 1, kTimeoutMs);
        QCOMPARE(cancelled.first(), QVariantList({id}));
        QVERIFY(!canceller->isActive(id));
        // The other side hears of it through the server, or from the
        // connection closing first.
        QTRY_COMPARE_WITH_TIMEOUT(otherCancelled.size() + otherFailed.size(), 1, kTimeoutMs);
        QVERIFY(!other->isActive(id));
        // Both managers must delete their transfer objects, not only stop them.
        QTRY_VERIFY_WITH_TIMEOUT(canceller->findChildren<FileTransfer*>().isEmpty(), kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(other->findChildren<FileTransfer*>().isEmpty(), kTimeoutMs);
        // Leaves time for a second, late ending, which must not come on either side.
        QTest::qWait(200);
        QCOMPARE(cancelled.size() + finished.size() + failed.size(), 1);
        QCOMPARE(otherCancelled.size() + otherFinished.size() + otherFailed.size(), 1);
        // A cancelled receive leaves no part file behind.
        QVERIFY(!QFile::exists(saved + IncomingTransfer::PartSuffix));
        QVERIFY(reports > 0);
    }
};

ORVEL_TEST_MAIN(TransferObjectsTest)
#include "tst_transferobjects.moc"
