/*
 * Tests how file transfers between two TransferPeers clients end when something goes wrong midway.
 * In the first test, a CuttingRelay sits on a fresh port, and the receiver dials it because the
 * offer's port is rewritten; the relay forwards the sender's stream and stops it after a chosen
 * number of bytes. In the second test, an OutgoingTransfer is built by hand on a FailingSource,
 * announced through the client's proposeFileTransfer, and accepted by the receiving manager. Each
 * test snapshots holdings() or spies on the end signals before starting, then checks that every
 * side ends exactly once and keeps no file, socket, listener or timer.
 */
#include "support/testenvironment.h"
#include "support/transferpeers.h"
#include "transfer/filetransfermanager.h"
#include "transfer/incomingtransfer.h"
#include "transfer/outgoingtransfer.h"

#include <QFile>
#include <QIODevice>
#include <QPointer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {
// Shares the peers' wait limit, so every QTRY wait here gives up at the same point as
// TransferPeers does.
constexpr int TimeoutMs = TransferPeers::TimeoutMs;
// 307207 bytes: the extra 7 keeps the size off any multiple of 1024.
constexpr int FileSize = 300 * 1024 + 7;

// Sits between the receiver and the sender's port and relays the stream,
// until `cutAt` bytes have reached the receiver: then it closes the
// receiver's side (gracefully or abruptly) and aborts the sender's.
class CuttingRelay : public QObject
{
public:
    // The listener opens at construction, so port() is valid as soon as the relay exists and can
    // be put into the offer before acceptOffer.
    CuttingRelay(quint16 senderPort, qint64 cutAt, bool abrupt)
        : m_senderPort(senderPort)
        , m_cutAt(cutAt)
        , m_abrupt(abrupt)
    {
        // Port 0 lets the system pick a free port, which port() then reports.
        m_listener.listen(QHostAddress::LocalHost, 0);
        connect(&m_listener, &QTcpServer::newConnection, this, &CuttingRelay::accept);
    }

    quint16 port() const { return m_listener.serverPort(); }
    bool hasCut() const { return m_cut; }

private:
    // Relays one connection pair only: the first receiver connection makes the relay open its own
    // connection to the real sender port. From then on, whatever the sender writes is passed on by
    // relay().
    void accept()
    {
        QTcpSocket* socket = m_listener.nextPendingConnection();
        // A null socket or any second connection is deleted at once, so at most one receiver is
        // ever relayed.
        if (!socket || m_receiver) {
            delete socket;
            return;
        }
        m_receiver = socket;
        // Parenting both sockets to the relay means they are destroyed with it at the end of the
        // test.
        m_receiver->setParent(this);
        m_sender = new QTcpSocket(this);
        connect(m_sender, &QTcpSocket::readyRead, this, &CuttingRelay::relay);
        // With cutAt 0, the cut happens as soon as the sender connection is up, so the receiver
        // gets no byte at all.
        connect(m_sender, &QTcpSocket::connected, this, [this] {
            if (m_cutAt == 0)
                cut();
        });
        m_sender->connectToHost(QHostAddress::LocalHost, m_senderPort);
    }

    // Forwards what the sender sent, but only up to m_cutAt bytes in total, then cuts.
    void relay()
    {
        // After the cut, readyRead may still fire for data already buffered; it is dropped.
        if (m_cut)
            return;
        const QByteArray data = m_sender->readAll();
        // Bytes still allowed through. For example, with cutAt 100, 90 relayed and 30 arriving,
        // room is 10: only the first 10 are written, m_relayed reaches 100 and the cut follows.
        const qint64 room = m_cutAt - m_relayed;
        m_receiver->write(data.left(room));
        m_relayed += std::min<qint64>(room, data.size());
        if (m_relayed >= m_cutAt)
            cut();
    }

    // Aborts the sender side first so nothing more arrives. The receiver side is then reset
    // (abrupt) or flushed and closed gracefully, so its peer sees a reset or an orderly end after
    // the last relayed byte.
    void cut()
    {
        m_cut = true;
        m_sender->abort();
        if (m_abrupt) {
            m_receiver->abort();
        } else {
            m_receiver->flush();
            m_receiver->disconnectFromHost();
        }
    }

    // Owned by value, so it stops listening when the relay is destroyed.
    QTcpServer m_listener;
    QTcpSocket* m_receiver = nullptr;
    QTcpSocket* m_sender = nullptr;
    quint16 m_senderPort = 0;
    qint64 m_cutAt = 0;
    // Bytes written to the receiver so far; min() in relay() keeps it from passing m_cutAt.
    qint64 m_relayed = 0;
    bool m_abrupt = false;
    bool m_cut = false;
};

// A source that gives `good` bytes and then fails, as a file on a removed
// stick or a dropped share does, or simply ends there, as a file cut short
// since the offer does.
class FailingSource : public QIODevice
{
public:
    // good is how many bytes reads return, claimed is what size() reports, and error chooses
    // between a read error and a plain early end once good bytes are read.
    FailingSource(qint64 good, qint64 claimed, bool error)
        : m_good(good)
        , m_claimed(claimed)
        , m_error(error)
    {
    }

    // Random access, so QIODevice tracks pos(), which readData uses to know how far the reader is.
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_claimed; }

protected:
    // Fills bytes up to m_good with a pattern computed from each byte's offset. Past m_good it
    // returns 0 (end of data) or -1 with an error string, depending on m_error.
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 at = pos();
        if (at >= m_good) {
            if (!m_error)
                return 0;
            // This text reaches the sender's failure reason, giving the readError row's message.
            setErrorString(QStringLiteral("Input/output error"));
            return -1;
        }
        // For example, with good 10, a read at pos 8 asking for 100 bytes yields 2 bytes.
        const qint64 length = std::min(maxSize, m_good - at);
        for (qint64 i = 0; i < length; ++i)
            data[i] = char((at + i) * 31);
        return length;
    }

    // Read-only source: every write is refused.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 m_good = 0;
    qint64 m_claimed = 0;
    bool m_error = false;
};

// Sockets, listeners and timers a transfer manager holds.
QString holdings(const FileTransferManager& manager)
{
    // findChildren searches recursively, so objects owned by transfer children are counted too.
    // The resulting string is compared with the same count taken before the transfer.
    return QStringLiteral("%1 sockets, %2 listeners, %3 timers")
        .arg(manager.findChildren<QTcpSocket*>().size())
        .arg(manager.findChildren<QTcpServer*>().size())
        .arg(manager.findChildren<QTimer*>().size());
}
}

class TestTransferFaults : public QObject
{
    Q_OBJECT

private slots:
    // The stream is cut at a random byte before its end. The receiver reports
    // transferFailed and keeps no partial file; the sender ends the transfer
    // once, finished when all its bytes had left, failed otherwise; neither
    // side keeps a socket, listener or timer of it.
    void survivesATransferCutAtRandom_data()
    {
        // secure selects the encrypted stream, cutAt is the number of bytes the receiver gets
        // before the cut, and abrupt chooses a reset over a graceful close.
        QTest::addColumn<bool>("secure");
        QTest::addColumn<qint64>("cutAt");
        QTest::addColumn<bool>("abrupt");
        for (const bool secure : {false, true}) {
            // The full stream length: for the encrypted case, the header size plus 16 bytes (the
            // GCM tag length) plus the file.
            const qint64 stream = (secure ? FileTransferManager::EncryptedHeaderSize + 16
                                          : FileTransferManager::PlainHeaderSize)
                + FileSize;
            for (quint32 seed = 1; seed <= 10; ++seed) {
                // Seeding with the row number makes each row's cut point the same on every run.
                QRandomGenerator random(seed);
                // Half the cuts fall in the header, where parsers are most fragile.
                const qint64 cutAt = random.bounded(2) == 0 ? random.bounded(40) : random.bounded(stream);
                const bool abrupt = random.bounded(2) == 1;
                // The row name carries the cut point and stream length, so a failing row can be
                // rerun and understood from its name alone.
                QTest::addRow("%s seed %u: %lld of %lld bytes, %s", secure ? "OCFT2" : "OCFT1", seed, cutAt, stream,
                              abrupt ? "reset" : "closed")
                    << secure << cutAt << abrupt;
            }
        }
    }

    void survivesATransferCutAtRandom()
    {
        QFETCH(bool, secure);
        QFETCH(qint64, cutAt);
        QFETCH(bool, abrupt);
        TransferPeers peers;
        QVERIFY(peers.ready());
        if (secure)
            QVERIFY(peers.makeSecure());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QByteArray bytes(FileSize, Qt::Uninitialized);
        // A fixed seed, so the source contents are the same in every row.
        QRandomGenerator(7).generate(bytes.begin(), bytes.end());
        const QString source = dir.filePath(QStringLiteral("source.bin"));
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), qint64(bytes.size()));
        }
        FileTransferManager* sender = peers.alice.transfers.get();
        FileTransferManager* receiver = peers.bob.transfers.get();
        // Baselines taken before sending; after the failure each manager must come back to exactly
        // these counts.
        const QString senderIdle = holdings(*sender);
        const QString receiverIdle = holdings(*receiver);
        QSignalSpy sentDone(sender, &FileTransferManager::transferFinished);
        QSignalSpy sentFailed(sender, &FileTransferManager::transferFailed);
        QSignalSpy gotDone(receiver, &FileTransferManager::transferFinished);
        QSignalSpy gotFailed(receiver, &FileTransferManager::transferFailed);

        QVERIFY(sender->sendFile(peers.bob.name, source));
        FileTransferOfferInfo offer = peers.nextOffer(peers.bob);
        QVERIFY(!offer.cookie.isEmpty());
        QCOMPARE(offer.encrypted, secure);
        const QString id = FileTransferManager::idFor(offer.cookie);
        // The relay dials the sender's real port, and the offer is rewritten to point at the
        // relay, so the receiver's stream passes through it.
        CuttingRelay relay(offer.port, cutAt, abrupt);
        offer.port = relay.port();
        const QString saved = dir.filePath(QStringLiteral("saved.bin"));
        QVERIFY(receiver->acceptOffer(offer, saved));

        QTRY_COMPARE_WITH_TIMEOUT(gotFailed.size(), 1, TimeoutMs);
        // Confirms the failure came after the relay reached its cut point.
        QVERIFY(relay.hasCut());
        QCOMPARE(gotFailed.first().at(0).toString(), id);
        QVERIFY(gotDone.isEmpty());
        // Neither the destination nor its part file may remain after a failed receive.
        QVERIFY(!QFile::exists(saved));
        QVERIFY(!QFile::exists(saved + QStringLiteral(".orvelchat-part")));
        // The sender may finish if all its bytes had left before the cut, or fail otherwise;
        // either way it ends exactly once.
        QTRY_COMPARE_WITH_TIMEOUT(sentDone.size() + sentFailed.size(), 1, TimeoutMs);
        QVERIFY(!sender->isActive(id));
        QVERIFY(!receiver->isActive(id));
        // Waited for rather than checked at once, because the manager may release its objects
        // later than it emits the failure.
        QTRY_COMPARE_WITH_TIMEOUT(holdings(*sender), senderIdle, TimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(holdings(*receiver), receiverIdle, TimeoutMs);
        // Nothing more arrives later.
        QTest::qWait(100);
        QCOMPARE(sentDone.size() + sentFailed.size(), 1);
        QCOMPARE(gotFailed.size(), 1);
    }

    // The file stops giving bytes in the middle of the stream. The sender
    // fails with the reason and drops the connection; the receiver fails
    // at once instead of waiting for the rest, and removes its part file.
    void failsBothSidesWhenTheSourceStops_data()
    {
        // good is how many bytes the source yields before stopping, error chooses a read error
        // over an early end, and reason is the sender's expected failure text.
        QTest::addColumn<bool>("secure");
        QTest::addColumn<qint64>("good");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("reason");
        const QString readError = QStringLiteral("Could not read the file: Input/output error");
        const QString shortFile = QStringLiteral("Could not read the file: it is shorter than when it was offered.");
        for (const bool secure : {false, true}) {
            const char* kind = secure ? "OCFT2" : "OCFT1";
            // Past the first block, so part of the file is already out.
            const qint64 midway = FileTransferManager::BlockSize + 4321;
            QTest::addRow("%s read error midway", kind) << secure << midway << true << readError;
            // good 0 makes the very first read fail, before any file byte is sent.
            QTest::addRow("%s read error at once", kind) << secure << qint64(0) << true << readError;
            // Without an error, the source just runs out at midway while the offer announced three
            // blocks.
            QTest::addRow("%s file ends early", kind) << secure << midway << false << shortFile;
        }
    }

    void failsBothSidesWhenTheSourceStops()
    {
        QFETCH(bool, secure);
        QFETCH(qint64, good);
        QFETCH(bool, error);
        QFETCH(QString, reason);
        // The offer and the source both claim three blocks, which FailingSource never fully
        // delivers.
        constexpr qint64 announced = 3 * FileTransferManager::BlockSize;
        TransferPeers peers;
        QVERIFY(peers.ready());
        if (secure)
            QVERIFY(peers.makeSecure());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        FileTransferManager* receiver = peers.bob.transfers.get();
        QSignalSpy gotDone(receiver, &FileTransferManager::transferFinished);
        QSignalSpy gotFailed(receiver, &FileTransferManager::transferFailed);
        QSignalSpy gotProgress(receiver, &FileTransferManager::transferProgress);

        // Alice's side is the transfer object itself, given the source.
        auto listener = std::make_unique<QTcpServer>();
        QVERIFY(listener->listen(QHostAddress::LocalHost));
        const QByteArray cookie = peers.alice.client->proposeFileTransfer(
            peers.bob.name, QStringLiteral("stick.bin"), quint64(announced), QStringLiteral("127.0.0.1"),
            listener->serverPort());
        const QByteArray key =
            secure ? peers.alice.encryption->deriveFileTransferKey(peers.bob.name, cookie) : QByteArray();
        auto* sending = new OutgoingTransfer(peers.bob.name, cookie,
                                             std::make_unique<FailingSource>(good, announced, error),
                                             quint64(announced), std::move(listener), key, this);
        // The guard turns null once deleteLater has run after ended, which the end of the test
        // waits for.
        const QPointer<OutgoingTransfer> guard(sending);
        connect(sending, &FileTransfer::ended, sending, &QObject::deleteLater);
        QSignalSpy sentDone(sending, &FileTransfer::finished);
        QSignalSpy sentFailed(sending, &FileTransfer::failed);
        // The transfer starts waiting for the receiver's connection before the offer is taken from
        // Bob's queue.
        sending->start(TimeoutMs);

        const FileTransferOfferInfo offer = peers.nextOffer(peers.bob);
        QCOMPARE(offer.cookie, cookie);
        QCOMPARE(offer.encrypted, secure);
        const QString saved = dir.filePath(QStringLiteral("stick.bin"));
        QVERIFY(receiver->acceptOffer(offer, saved));

        QTRY_COMPARE_WITH_TIMEOUT(sentFailed.size(), 1, TimeoutMs);
        QCOMPARE(sentFailed.first().at(0).toString(), reason);
        QVERIFY(sentDone.isEmpty());
        // Well before the receiver's own time-outs.
        QTRY_COMPARE_WITH_TIMEOUT(gotFailed.size(), 1, TimeoutMs);
        QCOMPARE(gotFailed.first().at(0).toString(), FileTransferManager::idFor(cookie));
        // The test expects this same receiver reason in every row, plain or sealed, failing at
        // once or midway.
        QCOMPARE(gotFailed.first().at(1).toString(),
                 QStringLiteral("Transfer connection closed before authentication completed."));
        QVERIFY(gotDone.isEmpty());
        // Any progress reported must stay below the announced size, since the stream never
        // completes.
        QVERIFY(gotProgress.isEmpty() || gotProgress.last().at(1).toLongLong() < announced);
        QVERIFY(!QFile::exists(saved + IncomingTransfer::PartSuffix));
        QVERIFY(!QFile::exists(saved));
        QVERIFY(!receiver->isActive(FileTransferManager::idFor(cookie)));
        // Ending must lead to deletion through the deleteLater connection.
        QTRY_VERIFY_WITH_TIMEOUT(!guard, TimeoutMs);
        QTest::qWait(100);
        // After a pause, still exactly one ending on each side: no late second signal.
        QCOMPARE(sentFailed.size() + sentDone.size(), 1);
        QCOMPARE(gotFailed.size() + gotDone.size(), 1);
    }
};

ORVEL_TEST_MAIN(TestTransferFaults)
#include "tst_transferfaults.moc"
