#include "support/testenvironment.h"
#include "support/transferpeers.h"
#include "transfer/filetransfermanager.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {
constexpr int TimeoutMs = TransferPeers::TimeoutMs;
constexpr int FileSize = 300 * 1024 + 7;

// Sits between the receiver and the sender's port and relays the stream,
// until `cutAt` bytes have reached the receiver: then it closes the
// receiver's side (gracefully or abruptly) and aborts the sender's.
class CuttingRelay : public QObject
{
public:
    CuttingRelay(quint16 senderPort, qint64 cutAt, bool abrupt)
        : m_senderPort(senderPort)
        , m_cutAt(cutAt)
        , m_abrupt(abrupt)
    {
        m_listener.listen(QHostAddress::LocalHost, 0);
        connect(&m_listener, &QTcpServer::newConnection, this, &CuttingRelay::accept);
    }

    quint16 port() const { return m_listener.serverPort(); }
    bool hasCut() const { return m_cut; }

private:
    void accept()
    {
        QTcpSocket* socket = m_listener.nextPendingConnection();
        if (!socket || m_receiver) {
            delete socket;
            return;
        }
        m_receiver = socket;
        m_receiver->setParent(this);
        m_sender = new QTcpSocket(this);
        connect(m_sender, &QTcpSocket::readyRead, this, &CuttingRelay::relay);
        connect(m_sender, &QTcpSocket::connected, this, [this] {
            if (m_cutAt == 0)
                cut();
        });
        m_sender->connectToHost(QHostAddress::LocalHost, m_senderPort);
    }

    void relay()
    {
        if (m_cut)
            return;
        const QByteArray data = m_sender->readAll();
        const qint64 room = m_cutAt - m_relayed;
        m_receiver->write(data.left(room));
        m_relayed += std::min<qint64>(room, data.size());
        if (m_relayed >= m_cutAt)
            cut();
    }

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

    QTcpServer m_listener;
    QTcpSocket* m_receiver = nullptr;
    QTcpSocket* m_sender = nullptr;
    quint16 m_senderPort = 0;
    qint64 m_cutAt = 0;
    qint64 m_relayed = 0;
    bool m_abrupt = false;
    bool m_cut = false;
};

// Sockets, listeners and timers a transfer manager holds.
QString holdings(const FileTransferManager& manager)
{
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
        QTest::addColumn<bool>("secure");
        QTest::addColumn<qint64>("cutAt");
        QTest::addColumn<bool>("abrupt");
        for (const bool secure : {false, true}) {
            const qint64 stream = (secure ? FileTransferManager::EncryptedHeaderSize + 16
                                          : FileTransferManager::PlainHeaderSize)
                + FileSize;
            for (quint32 seed = 1; seed <= 10; ++seed) {
                QRandomGenerator random(seed);
                // Half the cuts fall in the header, where parsers are most fragile.
                const qint64 cutAt = random.bounded(2) == 0 ? random.bounded(40) : random.bounded(stream);
                const bool abrupt = random.bounded(2) == 1;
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
        QRandomGenerator(7).generate(bytes.begin(), bytes.end());
        const QString source = dir.filePath(QStringLiteral("source.bin"));
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), qint64(bytes.size()));
        }
        FileTransferManager* sender = peers.alice.transfers.get();
        FileTransferManager* receiver = peers.bob.transfers.get();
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
        CuttingRelay relay(offer.port, cutAt, abrupt);
        offer.port = relay.port();
        const QString saved = dir.filePath(QStringLiteral("saved.bin"));
        QVERIFY(receiver->acceptOffer(offer, saved));

        QTRY_COMPARE_WITH_TIMEOUT(gotFailed.size(), 1, TimeoutMs);
        QVERIFY(relay.hasCut());
        QCOMPARE(gotFailed.first().at(0).toString(), id);
        QVERIFY(gotDone.isEmpty());
        QVERIFY(!QFile::exists(saved));
        QVERIFY(!QFile::exists(saved + QStringLiteral(".orvelchat-part")));
        QTRY_COMPARE_WITH_TIMEOUT(sentDone.size() + sentFailed.size(), 1, TimeoutMs);
        QVERIFY(!sender->isActive(id));
        QVERIFY(!receiver->isActive(id));
        QTRY_COMPARE_WITH_TIMEOUT(holdings(*sender), senderIdle, TimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(holdings(*receiver), receiverIdle, TimeoutMs);
        // Nothing more arrives later.
        QTest::qWait(100);
        QCOMPARE(sentDone.size() + sentFailed.size(), 1);
        QCOMPARE(gotFailed.size(), 1);
    }
};

ORVEL_TEST_MAIN(TestTransferFaults)
#include "tst_transferfaults.moc"
