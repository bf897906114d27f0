/*
 * Exercises the file-transfer manager end to end on the fake server; init gives each test fresh
 * peers and a temporary folder, and cleanup drops both. Where a test needs control over one end,
 * it bypasses that side's manager. It either proposes through Alice's client with its own
 * QTcpServer as the stream source, or connects a bare QTcpSocket as the receiver, and writes raw
 * headers, sealed streams or cut-off data by hand. Outcomes are read from QSignalSpy records and
 * from the files left in the folder, including the ".orvelchat-part" file kept beside the
 * destination while a stream comes in.
 */
#include "crypto/cryptoprimitives.h"
#include "support/oscarclienttestaccess.h"
#include "support/testenvironment.h"
#include "support/transferpeers.h"
#include "transfer/filetransfermanager.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Two file-transfer managers on their own clients signed on to the fake
// server: rendezvous through the server, the stream directly between them
// over 127.0.0.1. Where a test needs a misbehaving peer, the test itself
// plays the sender or the receiver on loopback.
class FileTransferTest : public QObject
{
    Q_OBJECT

    static constexpr int kTimeoutMs = TransferPeers::TimeoutMs;
    using Security = FileTransferManager::StreamSecurity;

    // Rebuilt by init for every test function and data row, so no session, offer or cookie carries
    // over between tests.
    std::unique_ptr<TransferPeers> peers;
    std::unique_ptr<QTemporaryDir> dir;

    QString path(const QString& name) const { return dir->filePath(name); }

    // Returns the full path, or empty when the bytes cannot all be written; an existing file of
    // that name is overwritten.
    QString writeFile(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return file.fileName();
    }

    // A missing file reads as a marker no test writes, so comparing it with an expected empty
    // payload still fails.
    static QByteArray readFile(const QString& filePath)
    {
        QFile file(filePath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Mixes in the index divided by 251 so the bytes do not simply repeat every 256. Byte 0 is 0,
    // byte 1 is 7, and byte 251 is (1757 + 1) & 0xFF = 222.
    static QByteArray payload(int size)
    {
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i)
            bytes[i] = char((i * 7 + i / 251) & 0xFF);
        return bytes;
    }

    // The test plays the sender: Alice's client proposes, the stream comes
    // from a server the test holds.
    struct FakeSender {
        QTcpServer server;
        QByteArray cookie;
        QTcpSocket* socket = nullptr;
    };

    // Listens on a free loopback port and has Alice's client propose that port directly, so Bob
    // gets a real offer but no manager on Alice's side answers his connection. Returns an empty
    // offer when listening fails or no offer arrives in time.
    FileTransferOfferInfo offerFromFakeSender(FakeSender& sender, quint64 size)
    {
        if (!sender.server.listen(QHostAddress::LocalHost))
            return {};
        sender.cookie = peers->alice.client->proposeFileTransfer(peers->bob.name, QStringLiteral("fake.bin"), size,
                                                                 QStringLiteral("127.0.0.1"), sender.server.serverPort());
        return peers->nextOffer(peers->bob);
    }

    // Waits for Bob's manager to connect after acceptOffer and keeps the accepted socket for the
    // test to write to.
    static bool waitForConnection(FakeSender& sender)
    {
        if (!QTest::qWaitFor([&] { return sender.server.hasPendingConnections(); }, kTimeoutMs))
            return false;
        sender.socket = sender.server.nextPendingConnection();
        return sender.socket != nullptr;
    }

    // Builds what an encrypting sender puts on the wire. The key is the one Alice's side derives
    // for Bob and this cookie, and the payload is sealed with AES-256-GCM and no associated data.
    // The result is the header with the nonce, then the ciphertext, then the tag; it is empty if
    // sealing fails.
    QByteArray sealedStream(const QByteArray& cookie, const QByteArray& plain, const QByteArray& nonce) const
    {
        const QByteArray key = peers->alice.encryption->deriveFileTransferKey(peers->bob.name, cookie);
        QByteArray ciphertext;
        QByteArray tag;
        if (!CryptoPrimitives::aes256GcmSeal(key, nonce, {}, plain, ciphertext, tag))
            return {};
        return FileTransferManager::makeHeader(cookie, quint64(plain.size()), true, nonce) + ciphertext + tag;
    }

    static QString failureOf(const QSignalSpy& failed)
    {
        // The second argument of transferFailed is the message; only the latest failure is
        // returned.
        return failed.isEmpty() ? QString() : failed.last().at(1).toString();
    }

private slots:
    void init()
    {
        peers = std::make_unique<TransferPeers>();
        QVERIFY(peers->ready());
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }

    void cleanup()
    {
        peers.reset();
        dir.reset();
    }

    void transfersFileBetweenPeers_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("existing");
        // Each size runs once over a plain conversation and once after makeSecure; the rows name
        // these OCFT1 and OCFT2.
        for (const bool secure : {false, true}) {
            const char* kind = secure ? "OCFT2" : "OCFT1";
            QTest::addRow("%s empty", kind) << secure << 0 << false;
            QTest::addRow("%s small", kind) << secure << 1000 << false;
            QTest::addRow("%s small over an existing file", kind) << secure << 1000 << true;
            // Five megabytes plus 17 keeps the size off any multiple of 1024.
            QTest::addRow("%s 5 MB", kind) << secure << 5 * 1024 * 1024 + 17 << false;
        }
    }

    void transfersFileBetweenPeers()
    {
        QFETCH(bool, secure);
        QFETCH(int, size);
        QFETCH(bool, existing);
        if (secure)
            QVERIFY(peers->makeSecure());
        const QByteArray bytes = payload(size);
        const QString source = writeFile(QStringLiteral("source.bin"), bytes);
        // Writes the destination first so the row checks that a finished transfer replaces an
        // older file of the same name.
        if (existing)
            QVERIFY(!writeFile(QStringLiteral("saved.bin"), "an older file of that name").isEmpty());
        FileTransferManager* sender = peers->alice.transfers.get();
        FileTransferManager* receiver = peers->bob.transfers.get();
        QSignalSpy sentProgress(sender, &FileTransferManager::transferProgress);
        QSignalSpy sentDone(sender, &FileTransferManager::transferFinished);
        QSignalSpy sentSecurity(sender, &FileTransferManager::transferSecurity);
        QSignalSpy gotProgress(receiver, &FileTransferManager::transferProgress);
        QSignalSpy gotDone(receiver, &FileTransferManager::transferFinished);
        QSignalSpy failures(receiver, &FileTransferManager::transferFailed);

        QVERIFY(sender->sendFile(peers->bob.name, source));
        const FileTransferOfferInfo offer = peers->nextOffer(peers->bob);
        QCOMPARE(offer.fileName, QStringLiteral("source.bin"));
        QCOMPARE(offer.fileSize, quint64(size));
        QCOMPARE(offer.host, QStringLiteral("127.0.0.1"));
        QCOMPARE(offer.encrypted, secure);
        const QString id = FileTransferManager::idFor(offer.cookie);
        // By the time Bob holds the offer, the sender's first transferSecurity emission has
        // already given this transfer's security.
        QCOMPARE(sentSecurity.value(0), QVariantList({id, secure}));

        const QString saved = path(QStringLiteral("saved.bin"));
        QVERIFY(receiver->acceptOffer(offer, saved));
        // Each end reports completion on its own; waiting for one alone could leave the other
        // side's spies still empty.
        QTRY_VERIFY_WITH_TIMEOUT(!gotDone.isEmpty() && !sentDone.isEmpty(), kTimeoutMs);
        QVERIFY2(failures.isEmpty(), qPrintable(failureOf(failures)));
        QCOMPARE(gotDone.first(), QVariantList({id, saved}));
        QCOMPARE(sentDone.first(), QVariantList({id, source}));
        QVERIFY(readFile(saved) == bytes);
        // Once the finished file has taken its place, the part file beside it must be gone.
        QVERIFY(!QFile::exists(saved + QStringLiteral(".orvelchat-part")));
        // Progress carries (id, bytes done, total). The last emission on each side must report
        // every byte, even for the empty file, where both counts are 0.
        const QVariantList total{id, quint64(size), quint64(size)};
        QCOMPARE(gotProgress.last(), total);
        QCOMPARE(sentProgress.last(), total);
        const Security expected = secure ? Security::Encrypted : Security::Plain;
        QCOMPARE(sender->securityOf(id), expected);
        QCOMPARE(receiver->securityOf(id), expected);
        QVERIFY(!sender->isActive(id));
        QVERIFY(!receiver->isActive(id));
    }

    // Security is fixed when the offer is made. An offer sent over a plain conversation stays a
    // plain stream, even though the conversation turns Secure before Bob accepts.
    void offerMadeBeforeSessionStaysPlain()
    {
        const QString source = writeFile(QStringLiteral("early.txt"), payload(70000));
        QVERIFY(peers->alice.transfers->sendFile(peers->bob.name, source));
        const FileTransferOfferInfo offer = peers->nextOffer(peers->bob);
        QVERIFY(!offer.encrypted);
        // The conversation turns Secure before the receiver connects.
        QVERIFY(peers->makeSecure());
        QSignalSpy done(peers->bob.transfers.get(), &FileTransferManager::transferFinished);
        QSignalSpy security(peers->bob.transfers.get(), &FileTransferManager::transferSecurity);
        QVERIFY(peers->bob.transfers->acceptOffer(offer, path(QStringLiteral("early-copy.txt"))));
        QVERIFY(done.wait(kTimeoutMs));
        const QString id = FileTransferManager::idFor(offer.cookie);
        QCOMPARE(peers->alice.transfers->securityOf(id), Security::Plain);
        QCOMPARE(peers->bob.transfers->securityOf(id), Security::Plain);
        // A single emission: the receiver never switches this transfer to encrypted.
        QCOMPARE(security.size(), 1);
        QCOMPARE(readFile(path(QStringLiteral("early-copy.txt"))), payload(70000));
    }

    // The reverse case: Bob accepts an offer marked plain, the stream arrives sealed, and the
    // receiver takes it as encrypted.
    void plainMarkedOfferAcceptsEncryptedStream()
    {
        QVERIFY(peers->makeSecure());
        const QString source = writeFile(QStringLiteral("secret.txt"), payload(100000));
        const QString saved = writeFile(QStringLiteral("existing.txt"), "old contents");
        QVERIFY(peers->alice.transfers->sendFile(peers->bob.name, source));
        FileTransferOfferInfo offer = peers->nextOffer(peers->bob);
        QVERIFY(offer.encrypted);
        // As if the offer had arrived a moment before Bob's side turned Secure.
        offer.encrypted = false;
        FileTransferManager* receiver = peers->bob.transfers.get();
        QSignalSpy done(receiver, &FileTransferManager::transferFinished);
        QSignalSpy security(receiver, &FileTransferManager::transferSecurity);
        QVERIFY(receiver->acceptOffer(offer, saved));
        QVERIFY(done.wait(kTimeoutMs));
        const QString id = FileTransferManager::idFor(offer.cookie);
        // The offer's plain security comes first, then encrypted as the stream turns out sealed.
        // The sealed contents then replace the existing file.
        QCOMPARE(security.size(), 2);
        QCOMPARE(security.at(0), QVariantList({id, false}));
        QCOMPARE(security.at(1), QVariantList({id, true}));
        QCOMPARE(receiver->securityOf(id), Security::Encrypted);
        QCOMPARE(readFile(saved), payload(100000));
        QVERIFY(!QFile::exists(saved + QStringLiteral(".orvelchat-part")));
    }

    // When an encrypted offer arrives and Bob's side of the conversation is no longer Secure,
    // acceptOffer itself refuses it. No transfer starts and nothing is written, not even the part
    // file.
    void encryptedOfferAfterSessionEndedIsRefused()
    {
        QVERIFY(peers->makeSecure());
        const QString source = writeFile(QStringLiteral("late.txt"), payload(1000));
        QVERIFY(peers->alice.transfers->sendFile(peers->bob.name, source));
        const FileTransferOfferInfo offer = peers->nextOffer(peers->bob);
        QVERIFY(offer.encrypted);
        peers->bob.encryption->disableEncryption(peers->alice.name);
        QVERIFY(peers->bob.encryption->state(peers->alice.name) != PeerEncryptionState::Secure);
        QSignalSpy started(peers->bob.transfers.get(), &FileTransferManager::transferStarted);
        const QString saved = path(QStringLiteral("late-copy.txt"));
        QVERIFY(!peers->bob.transfers->acceptOffer(offer, saved));
        QVERIFY(started.isEmpty());
        QVERIFY(!QFile::exists(saved));
        QVERIFY(!QFile::exists(saved + QStringLiteral(".orvelchat-part")));
        QVERIFY(!peers->bob.transfers->isActive(FileTransferManager::idFor(offer.cookie)));
    }

    void streamSplitOverReadsIsAwaited_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::newRow("OCFT1") << false;
        QTest::newRow("OCFT2") << true;
    }

    // The fake sender writes the stream in pieces with pauses between them. The receiver must keep
    // partial magic, header, nonce and tag across reads rather than parse each read on its own.
    void streamSplitOverReadsIsAwaited()
    {
        QFETCH(bool, secure);
        if (secure)
            QVERIFY(peers->makeSecure());
        const QByteArray plain = payload(3000);
        FakeSender sender;
        const FileTransferOfferInfo offer = offerFromFakeSender(sender, quint64(plain.size()));
        QCOMPARE(offer.encrypted, secure);
        const QString saved = path(QStringLiteral("split.bin"));
        QSignalSpy done(peers->bob.transfers.get(), &FileTransferManager::transferFinished);
        QSignalSpy failed(peers->bob.transfers.get(), &FileTransferManager::transferFailed);
        QVERIFY(peers->bob.transfers->acceptOffer(offer, saved));
        QVERIFY(waitForConnection(sender));

        // What follows the file (and its tag) is not part of it.
        const QByteArray trailing("trailing");
        const QByteArray stream = (secure ? sealedStream(sender.cookie, plain, CryptoPrimitives::randomBytes(12))
                                          : FileTransferManager::makeHeader(sender.cookie, plain.size(), false, {}) + plain)
            + trailing;
        // Pieces end inside the magic, just short of the plain header, inside
        // the nonce, then inside the payload with the header's end, then (for
        // a sealed stream) inside the tag.
        const qsizetype tail = trailing.size() + 10;
        qsizetype at = 0;
        // 3 lies inside the five-byte magic, and 20 is one byte short of the 21-byte plain header.
        // 27 falls inside the 12-byte nonce that follows it (bytes 21 to 32), 21 is where a plain
        // header ends, and 1000 lies in the payload. The fifth cut holds back tail, the 8 trailing
        // bytes plus 10, so a sealed stream is cut 10 bytes before the tag ends.
        for (const qsizetype end :
             {qsizetype(3), qsizetype(20), qsizetype(secure ? 27 : 21), qsizetype(1000), stream.size() - tail, stream.size()}) {
            sender.socket->write(stream.mid(at, end - at));
            QVERIFY(sender.socket->waitForBytesWritten(kTimeoutMs));
            // The pause lets the receiver handle each piece before the next arrives; without it,
            // loopback could deliver several pieces in one read.
            QTest::qWait(50);
            at = end;
        }
        // Closing marks the end. The receiver must stop at the offered size and leave the trailing
        // bytes unread rather than fail.
        sender.socket->disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty() || !failed.isEmpty(), kTimeoutMs);
        QVERIFY2(failed.isEmpty(), qPrintable(failureOf(failed)));
        QCOMPARE(readFile(saved), plain);
    }

    void rejectsStreamNotMatchingOffer_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::addColumn<QByteArray>("magic");
        QTest::addColumn<int>("cookieDelta");
        QTest::addColumn<int>("sizeDelta");
        QTest::addColumn<QString>("message");
        const QString mismatch = QStringLiteral("Transfer header did not match the OSCAR offer.");
        // The cookie, size and magic rows each change one header value from a plain offer; the
        // last row sends a plain header where a secure offer promised encryption.
        QTest::newRow("another cookie") << false << QByteArray("OCFT1") << 1 << 0 << mismatch;
        QTest::newRow("another size") << false << QByteArray("OCFT1") << 0 << 1 << mismatch;
        QTest::newRow("wrong magic") << false << QByteArray("OCFT9") << 0 << 0 << mismatch;
        QTest::newRow("plain for a secure offer")
            << true << QByteArray("OCFT1") << 0 << 0
            << QStringLiteral("Secure conversation refused a plaintext file payload.");
    }

    void rejectsStreamNotMatchingOffer()
    {
        QFETCH(bool, secure);
        QFETCH(QByteArray, magic);
        QFETCH(int, cookieDelta);
        QFETCH(int, sizeDelta);
        QFETCH(QString, message);
        if (secure)
            QVERIFY(peers->makeSecure());
        const QByteArray plain = payload(500);
        FakeSender sender;
        const FileTransferOfferInfo offer = offerFromFakeSender(sender, quint64(plain.size()));
        const QString saved = path(QStringLiteral("mismatch.bin"));
        QSignalSpy failed(peers->bob.transfers.get(), &FileTransferManager::transferFailed);
        QVERIFY(peers->bob.transfers->acceptOffer(offer, saved));
        QVERIFY(waitForConnection(sender));

        QByteArray cookie = sender.cookie;
        // Adds cookieDelta to byte 7 of the cookie: a delta of 0 leaves it as offered, and 1 makes
        // that byte differ.
        cookie[7] = char(cookie.at(7) + cookieDelta);
        QByteArray header = FileTransferManager::makeHeader(cookie, quint64(plain.size() + sizeDelta), false, {});
        // The header's first five bytes are the magic, "OCFT1" for plain; each row puts its own
        // magic there.
        header.replace(0, 5, magic);
        sender.socket->write(header + plain);
        QVERIFY(failed.wait(kTimeoutMs));
        // The failure is reported under the id of the offer as accepted, even when the header
        // named another cookie.
        QCOMPARE(failed.first(), QVariantList({FileTransferManager::idFor(offer.cookie), message}));
        QVERIFY(!QFile::exists(saved));
        QVERIFY(!QFile::exists(saved + QStringLiteral(".orvelchat-part")));
    }

    void tamperedEncryptedStreamLeavesNoFile_data()
    {
        QTest::addColumn<QString>("part");
        QTest::addColumn<bool>("existing");
        // Each part is corrupted once with a new destination and once over an existing file, which
        // must survive.
        for (const char* part : {"ciphertext", "nonce", "tag"}) {
            QTest::addRow("%s, new destination", part) << QString::fromLatin1(part) << false;
            QTest::addRow("%s, existing destination", part) << QString::fromLatin1(part) << true;
        }
    }

    void tamperedEncryptedStreamLeavesNoFile()
    {
        QFETCH(QString, part);
        QFETCH(bool, existing);
        QVERIFY(peers->makeSecure());
        const QByteArray plain = payload(200000);
        FakeSender sender;
        const FileTransferOfferInfo offer = offerFromFakeSender(sender, quint64(plain.size()));
        QVERIFY(offer.encrypted);
        const QString saved = path(QStringLiteral("tampered.bin"));
        if (existing)
            QVERIFY(!writeFile(QStringLiteral("tampered.bin"), "keep me").isEmpty());
        QSignalSpy failed(peers->bob.transfers.get(), &FileTransferManager::transferFailed);
        QVERIFY(peers->bob.transfers->acceptOffer(offer, saved));
        QVERIFY(waitForConnection(sender));

        QByteArray stream = sealedStream(sender.cookie, plain, CryptoPrimitives::randomBytes(12));
        // The sealed header ends at byte 33, with the nonce, so 25 lies inside the nonce. 33 plus
        // half the payload is mid-ciphertext, and three bytes before the end is within the tag.
        const qsizetype at = part == QLatin1String("nonce") ? 25
            : part == QLatin1String("tag")                  ? stream.size() - 3
                                                            : 33 + plain.size() / 2;
        // One flipped bit, wherever it lies, must make GCM authentication fail.
        stream[at] = char(stream.at(at) ^ 0x40);
        sender.socket->write(stream);
        QVERIFY(failed.wait(kTimeoutMs));
        QCOMPARE(failureOf(failed), QStringLiteral("Encrypted file authentication FAILED; partial file removed."));
        // The received data goes to the part file, which is removed on failure. An existing
        // destination keeps its contents, and a new one is never created.
        QCOMPARE(QFile::exists(saved), existing);
        if (existing)
            QCOMPARE(readFile(saved), QByteArray("keep me"));
        QVERIFY(!QFile::exists(saved + QStringLiteral(".orvelchat-part")));
    }

    // Holding back the last 7 bytes cuts the stream inside the tag, so the receiver must not treat
    // the ciphertext alone as a finished file.
    void connectionDroppedInsideTagFails()
    {
        QVERIFY(peers->makeSecure());
        const QByteArray plain = payload(4000);
        FakeSender sender;
        const FileTransferOfferInfo offer = offerFromFakeSender(sender, quint64(plain.size()));
        const QString saved = path(QStringLiteral("cut.bin"));
        QSignalSpy failed(peers->bob.transfers.get(), &FileTransferManager::transferFailed);
        QSignalSpy done(peers->bob.transfers.get(), &FileTransferManager::transferFinished);
        QVERIFY(peers->bob.transfers->acceptOffer(offer, saved));
        QVERIFY(waitForConnection(sender));
        const QByteArray stream = sealedStream(sender.cookie, plain, CryptoPrimitives::randomBytes(12));
        sender.socket->write(stream.left(stream.size() - 7));
        sender.socket->disconnectFromHost();
        QVERIFY(failed.wait(kTimeoutMs));
        QCOMPARE(failureOf(failed), QStringLiteral("Transfer connection closed before authentication completed."));
        QVERIFY(done.isEmpty());
        QVERIFY(!QFile::exists(saved));
        QVERIFY(!QFile::exists(saved + QStringLiteral(".orvelchat-part")));
    }

    // A plain transfer cancelled by its sender, with no earlier file at that name, keeps what
    // arrived so far under the destination name.
    void peerCancellationKeepsPartialPlainFile()
    {
        const QByteArray plain = payload(10000);
        FakeSender sender;
        const FileTransferOfferInfo offer = offerFromFakeSender(sender, quint64(plain.size()));
        const QString id = FileTransferManager::idFor(offer.cookie);
        const QString saved = path(QStringLiteral("partial.bin"));
        FileTransferManager* receiver = peers->bob.transfers.get();
        QSignalSpy progress(receiver, &FileTransferManager::transferProgress);
        QSignalSpy cancelled(receiver, &FileTransferManager::transferCancelled);
        QVERIFY(receiver->acceptOffer(offer, saved));
        QVERIFY(waitForConnection(sender));
        sender.socket->write(FileTransferManager::makeHeader(sender.cookie, plain.size(), false, {}) + plain.left(4000));
        // Waits until the first 4000 payload bytes are reported, so the cancellations below arrive
        // mid-transfer.
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(1).toULongLong() == 4000, kTimeoutMs);

        // A third account that learned the cookie cannot cancel somebody else's transfer.
        OscarClient* mallory = peers->peers.signOn(QStringLiteral("mallory"));
        QVERIFY(mallory);
        QSignalSpy bobRendezvous(peers->bob.client, &OscarClient::fileTransferCancelled);
        mallory->cancelFileTransfer(peers->bob.name, offer.cookie);
        // Bob's client still relays the cancellation as a rendezvous signal; the transfer manager
        // is what must ignore it, since it comes from an account other than the sender.
        QVERIFY(bobRendezvous.wait(kTimeoutMs));
        QVERIFY(cancelled.isEmpty());
        QVERIFY(receiver->isActive(id));

        peers->alice.client->cancelFileTransfer(peers->bob.name, sender.cookie);
        QVERIFY(cancelled.wait(kTimeoutMs));
        QCOMPARE(cancelled.first(), QVariantList({id}));
        QVERIFY(!receiver->isActive(id));
        QCOMPARE(readFile(saved), plain.left(4000));
    }

    // However a plain transfer ends short of success, a file the user
    // already had under the chosen name is untouched, before and after.
    void existingDestinationSurvivesFailedPlainTransfer_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("message");
        QTest::newRow("user cancels") << QStringLiteral("user cancels") << QString();
        QTest::newRow("peer cancels") << QStringLiteral("peer cancels") << QString();
        QTest::newRow("sender unreachable") << QStringLiteral("sender unreachable") << QString();
        QTest::newRow("bad header") << QStringLiteral("bad header")
                                    << QStringLiteral("Transfer header did not match the OSCAR offer.");
        QTest::newRow("connection drops")
            << QStringLiteral("connection drops")
            << QStringLiteral("Transfer connection closed before authentication completed.");
    }

    void existingDestinationSurvivesFailedPlainTransfer()
    {
        QFETCH(QString, ending);
        QFETCH(QString, message);
        const QByteArray plain = payload(10000);
        const QByteArray kept("the user's own file");
        const QString saved = writeFile(QStringLiteral("precious.bin"), kept);
        QVERIFY(!saved.isEmpty());
        const QString part = saved + QStringLiteral(".orvelchat-part");
        FileTransferManager* receiver = peers->bob.transfers.get();
        QSignalSpy progress(receiver, &FileTransferManager::transferProgress);
        QSignalSpy failed(receiver, &FileTransferManager::transferFailed);
        QSignalSpy cancelled(receiver, &FileTransferManager::transferCancelled);
        FakeSender sender;
        FileTransferOfferInfo offer = offerFromFakeSender(sender, quint64(plain.size()));
        QVERIFY(!offer.cookie.isEmpty());
        QVERIFY(!offer.encrypted);
        const QString id = FileTransferManager::idFor(offer.cookie);

        // Closing the fake sender's listener first makes Bob's connection attempt fail right after
        // acceptOffer.
        if (ending == QLatin1String("sender unreachable")) {
            sender.server.close();
            QVERIFY(receiver->acceptOffer(offer, saved));
            QVERIFY(failed.wait(kTimeoutMs));
        } else {
            QVERIFY(receiver->acceptOffer(offer, saved));
            // Accepting must leave the existing file as it was.
            QCOMPARE(readFile(saved), kept);
            QVERIFY(waitForConnection(sender));
            if (ending == QLatin1String("bad header")) {
                QByteArray header = FileTransferManager::makeHeader(sender.cookie, quint64(plain.size()), false, {});
                // Changes the last character of the magic, turning "OCFT1" into "OCFT9".
                header[4] = '9';
                sender.socket->write(header + plain);
                QVERIFY(failed.wait(kTimeoutMs));
            } else {
                sender.socket->write(FileTransferManager::makeHeader(sender.cookie, quint64(plain.size()), false, {})
                                     + plain.left(4000));
                QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(1).toULongLong() == 4000,
                                         kTimeoutMs);
                // Half a file is on disk, beside the destination.
                QCOMPARE(readFile(saved), kept);
                QVERIFY(QFile::exists(part));
                if (ending == QLatin1String("user cancels")) {
                    // No wait follows, so the one cancellation counted below must be emitted
                    // within cancelTransfer.
                    receiver->cancelTransfer(id);
                } else if (ending == QLatin1String("peer cancels")) {
                    peers->alice.client->cancelFileTransfer(peers->bob.name, sender.cookie);
                    QVERIFY(cancelled.wait(kTimeoutMs));
                } else {
                    sender.socket->disconnectFromHost();
                    QVERIFY(failed.wait(kTimeoutMs));
                }
            }
        }

        // Every ending gives exactly one final signal. Cancelling from either side gives a
        // cancellation; every other ending gives a failure.
        QCOMPARE(failed.size() + cancelled.size(), 1);
        if (!message.isEmpty())
            QCOMPARE(failureOf(failed), message);
        QVERIFY(!receiver->isActive(id));
        QCOMPARE(readFile(saved), kept);
        QVERIFY(!QFile::exists(part));
    }

    // A cookie names one transfer. Offered again, even under another file
    // name, it is declined without reaching the user, and no second stream
    // is taken under it: a recorded stream cannot be replayed as a new file.
    void reusedCookieIsRefused_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::newRow("OCFT1") << false;
        QTest::newRow("OCFT2") << true;
    }

    void reusedCookieIsRefused()
    {
        QFETCH(bool, secure);
        if (secure)
            QVERIFY(peers->makeSecure());
        const QByteArray plain = payload(3000);
        FakeSender sender;
        const FileTransferOfferInfo offer = offerFromFakeSender(sender, quint64(plain.size()));
        QVERIFY(!offer.cookie.isEmpty());
        QCOMPARE(offer.encrypted, secure);
        FileTransferManager* receiver = peers->bob.transfers.get();
        QSignalSpy done(receiver, &FileTransferManager::transferFinished);
        QSignalSpy refused(receiver, &FileTransferManager::offerRefused);
        QSignalSpy aliceHears(peers->alice.client, &OscarClient::fileTransferCancelled);
        const QString first = path(QStringLiteral("first.bin"));
        QVERIFY(receiver->acceptOffer(offer, first));
        QVERIFY(waitForConnection(sender));
        // A complete, valid stream, so the first offer finishes normally before its cookie is
        // offered again.
        const QByteArray stream = secure ? sealedStream(sender.cookie, plain, CryptoPrimitives::randomBytes(12))
                                         : FileTransferManager::makeHeader(sender.cookie, plain.size(), false, {}) + plain;
        sender.socket->write(stream);
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, kTimeoutMs);
        QCOMPARE(readFile(first), plain);
        QVERIFY(refused.isEmpty());

        // A listener no manager knows of; any connection Bob's side made to it would show up as
        // pending.
        QTcpServer replay;
        QVERIFY(replay.listen(QHostAddress::LocalHost));
        OscarClient* alice = peers->alice.client;
        // Builds and sends the proposal directly, so it can carry the cookie already used, a new
        // file name and the replay listener's port.
        OscarClientTestAccess::sendSnac(*alice, 0x0004, 0x0006,
                                        alice->buildFileTransferBody(peers->bob.name, sender.cookie, 0,
                                                                     QStringLiteral("other.bin"), quint64(plain.size()),
                                                                     QStringLiteral("127.0.0.1"), replay.serverPort(), 0));
        QVERIFY(refused.wait(kTimeoutMs));
        // The refusal carries the offer as Bob's side read it, with the new file name and the old
        // cookie, and a non-empty reason.
        const FileTransferOfferInfo again = refused.first().at(0).value<FileTransferOfferInfo>();
        QCOMPARE(again.fileName, QStringLiteral("other.bin"));
        QCOMPARE(again.cookie, offer.cookie);
        QVERIFY(!refused.first().at(1).toString().isEmpty());
        // A refused offer is reported only through offerRefused and never through incomingOffer,
        // so the Party's list stays empty.
        QVERIFY(peers->bob.offers.isEmpty());
        // Bob's side also tells Alice that the reused cookie is cancelled.
        QTRY_VERIFY_WITH_TIMEOUT(!aliceHears.isEmpty(), kTimeoutMs);
        QCOMPARE(aliceHears.last().at(1).toByteArray(), offer.cookie);

        // Even handed to acceptOffer, the used cookie takes no second stream.
        const QString second = path(QStringLiteral("other.bin"));
        QVERIFY(!receiver->acceptOffer(again, second));
        QVERIFY(!receiver->acceptOffer(offer, second));
        // Gives a stray connection attempt time to reach the replay listener before checking that
        // none came.
        QTest::qWait(200);
        QVERIFY(!replay.hasPendingConnections());
        QVERIFY(!QFile::exists(second));
        QVERIFY(!QFile::exists(second + QStringLiteral(".orvelchat-part")));
    }

    // Offers made back to back, many in the same millisecond, each go out
    // under a cookie of their own, and the receiver takes every one of
    // them as a new offer.
    void offersMadeBackToBackAllArrive()
    {
        // Two hundred calls in a tight loop place many offers within the same millisecond, and
        // each must still get its own cookie.
        constexpr int count = 200;
        const QString source = writeFile(QStringLiteral("small.bin"), payload(10));
        FileTransferManager* sender = peers->alice.transfers.get();
        FileTransferManager* receiver = peers->bob.transfers.get();
        QSignalSpy started(sender, &FileTransferManager::transferStarted);
        QSignalSpy refused(receiver, &FileTransferManager::offerRefused);
        for (int i = 0; i < count; ++i)
            QVERIFY(sender->sendFile(peers->bob.name, source));
        // Collects one id per started transfer; count distinct ids mean no cookie went out twice.
        QSet<QString> ids;
        for (const QVariantList& start : std::as_const(started))
            ids.insert(start.at(0).toString());
        QCOMPARE(ids.size(), count);

        // Waits until every offer is accounted for, either delivered or refused, then requires
        // that none was refused.
        QTRY_COMPARE_WITH_TIMEOUT(peers->bob.offers.size() + refused.size(), count, kTimeoutMs);
        QCOMPARE(refused.size(), 0);
        QSet<QString> offered;
        for (const FileTransferOfferInfo& offer : std::as_const(peers->bob.offers))
            offered.insert(FileTransferManager::idFor(offer.cookie));
        QCOMPARE(offered, ids);
    }

    void cancelAllDeletesPartialFiles_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::newRow("OCFT1") << false;
        QTest::newRow("OCFT2") << true;
    }

    // Unlike a cancellation by the sender, cancelAll removes the partly received file, plain or
    // sealed, and tells the sender over the server.
    void cancelAllDeletesPartialFiles()
    {
        QFETCH(bool, secure);
        if (secure)
            QVERIFY(peers->makeSecure());
        const QByteArray plain = payload(10000);
        FakeSender sender;
        const FileTransferOfferInfo offer = offerFromFakeSender(sender, quint64(plain.size()));
        const QString saved = path(QStringLiteral("abandoned.bin"));
        FileTransferManager* receiver = peers->bob.transfers.get();
        QSignalSpy progress(receiver, &FileTransferManager::transferProgress);
        QSignalSpy cancelled(receiver, &FileTransferManager::transferCancelled);
        QSignalSpy aliceHears(peers->alice.client, &OscarClient::fileTransferCancelled);
        QVERIFY(receiver->acceptOffer(offer, saved));
        QVERIFY(waitForConnection(sender));
        const QByteArray stream = secure ? sealedStream(sender.cookie, plain, CryptoPrimitives::randomBytes(12))
                                         : FileTransferManager::makeHeader(sender.cookie, plain.size(), false, {}) + plain;
        // Sends the first 5000 bytes of the stream, header included, so a transfer is under way
        // when cancelAll runs.
        sender.socket->write(stream.left(5000));
        QVERIFY(progress.wait(kTimeoutMs));

        receiver->cancelAll();
        // Checked without waiting, so cancelAll must emit transferCancelled before it returns.
        QCOMPARE(cancelled.size(), 1);
        QCOMPARE(cancelled.first(), QVariantList({FileTransferManager::idFor(offer.cookie)}));
        QVERIFY(!QFile::exists(saved));
        QVERIFY(!QFile::exists(saved + QStringLiteral(".orvelchat-part")));
        QVERIFY(aliceHears.wait(kTimeoutMs));
        QCOMPARE(aliceHears.first().at(1).toByteArray(), offer.cookie);
        // The receiver also drops the stream connection, which the fake sender sees as
        // unconnected.
        QTRY_VERIFY_WITH_TIMEOUT(sender.socket->state() == QAbstractSocket::UnconnectedState, kTimeoutMs);
    }

    // The sender serves only the first receiver that connects to its listener. A second connection
    // is closed without data, and the first still gets the whole file.
    void secondConnectionDoesNotDisturbFirst()
    {
        const QByteArray bytes = payload(8 * 1024 * 1024);
        const QString source = writeFile(QStringLiteral("big.bin"), bytes);
        FileTransferManager* sender = peers->alice.transfers.get();
        QSignalSpy sentProgress(sender, &FileTransferManager::transferProgress);
        QSignalSpy sentDone(sender, &FileTransferManager::transferFinished);
        QSignalSpy sentFailed(sender, &FileTransferManager::transferFailed);
        QVERIFY(sender->sendFile(peers->bob.name, source));
        const FileTransferOfferInfo offer = peers->nextOffer(peers->bob);

        // The first connection is the test's own receiver, read slowly by hand.
        QTcpSocket first;
        first.connectToHost(QHostAddress::LocalHost, offer.port);
        // Waiting for the sender's first progress makes sure the first socket is the one being
        // served before the second connects.
        QVERIFY(sentProgress.wait(kTimeoutMs));
        QTcpSocket second;
        second.connectToHost(QHostAddress::LocalHost, offer.port);
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QAbstractSocket::UnconnectedState, kTimeoutMs);

        QByteArray received;
        // The comma expression appends whatever is readable on each poll, then checks for the
        // 21-byte plain header plus the whole file and a closed connection.
        QTRY_VERIFY_WITH_TIMEOUT((received += first.readAll(), received.size() == 21 + bytes.size()
                                  && first.state() == QAbstractSocket::UnconnectedState),
                                 kTimeoutMs);
        // Collects anything still buffered after the final poll.
        received += first.readAll();
        QCOMPARE(second.readAll(), QByteArray());
        QVERIFY2(sentFailed.isEmpty(), qPrintable(failureOf(sentFailed)));
        QCOMPARE(sentDone.size(), 1);
        bool encrypted = true;
        bool needMore = true;
        QByteArray nonce;
        // The flags start opposite to what is expected, so parseHeader must set them. The
        // comparison with bytes after it relies on parseHeader having removed the header from
        // received.
        QVERIFY(FileTransferManager::parseHeader(received, offer.cookie, offer.fileSize, encrypted, nonce, needMore));
        QVERIFY(!encrypted);
        QVERIFY(received == bytes);
    }

    // A receiver that leaves after data has started to flow makes the sender report a failure for
    // that transfer, never a finish.
    void receiverLeavingEarlyFailsSender()
    {
        const QString source = writeFile(QStringLiteral("big.bin"), payload(8 * 1024 * 1024));
        FileTransferManager* sender = peers->alice.transfers.get();
        QSignalSpy progress(sender, &FileTransferManager::transferProgress);
        QSignalSpy failed(sender, &FileTransferManager::transferFailed);
        QSignalSpy done(sender, &FileTransferManager::transferFinished);
        QVERIFY(sender->sendFile(peers->bob.name, source));
        const FileTransferOfferInfo offer = peers->nextOffer(peers->bob);
        QTcpSocket receiver;
        receiver.connectToHost(QHostAddress::LocalHost, offer.port);
        QVERIFY(progress.wait(kTimeoutMs));
        // abort drops the connection at once and discards anything still queued.
        receiver.abort();
        QVERIFY(failed.wait(kTimeoutMs));
        QCOMPARE(failed.first().at(0).toString(), FileTransferManager::idFor(offer.cookie));
        QVERIFY(done.isEmpty());
    }

    void connectFailureIsReported()
    {
        // Listening and then closing yields a loopback port that is most likely free, so Bob's
        // connection attempt is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        peers->alice.client->proposeFileTransfer(peers->bob.name, QStringLiteral("nowhere.bin"), 10,
                                                 QStringLiteral("127.0.0.1"), port);
        const FileTransferOfferInfo offer = peers->nextOffer(peers->bob);
        QCOMPARE(offer.port, port);
        const QString saved = path(QStringLiteral("nowhere.bin"));
        QSignalSpy failed(peers->bob.transfers.get(), &FileTransferManager::transferFailed);
        QVERIFY(peers->bob.transfers->acceptOffer(offer, saved));
        QVERIFY(failed.wait(kTimeoutMs));
        QVERIFY(!failureOf(failed).isEmpty());
        QVERIFY(!QFile::exists(saved));
    }

    void listenerGivesUpWhenNobodyConnects()
    {
        FileTransferManager* sender = peers->alice.transfers.get();
        // Shortens the listener's wait to 300 ms so the test gives up quickly.
        sender->setListenTimeout(300);
        const QString source = writeFile(QStringLiteral("unwanted.bin"), payload(100));
        QSignalSpy failed(sender, &FileTransferManager::transferFailed);
        QVERIFY(sender->sendFile(peers->bob.name, source));
        const FileTransferOfferInfo offer = peers->nextOffer(peers->bob);
        QVERIFY(failed.wait(kTimeoutMs));
        QCOMPARE(failed.first(), QVariantList({FileTransferManager::idFor(offer.cookie),
                                               QStringLiteral("Peer did not connect within 2 minutes.")}));
        // The listener is closed once it gives up, so a late connection is refused.
        QTcpSocket late;
        late.connectToHost(QHostAddress::LocalHost, offer.port);
        QVERIFY(!late.waitForConnected(kTimeoutMs));
    }

    // sendFile refuses a path that does not exist and refuses a directory. acceptOffer refuses an
    // offer before any port is set, then one with an empty destination, then one with no host.
    void refusesMissingSourceAndIncompleteOffer()
    {
        QVERIFY(!peers->alice.transfers->sendFile(peers->bob.name, path(QStringLiteral("absent.bin"))));
        QVERIFY(!peers->alice.transfers->sendFile(peers->bob.name, dir->path()));
        FileTransferOfferInfo offer;
        offer.peer = peers->alice.name;
        offer.cookie = QByteArray::fromHex("0102030405060708");
        offer.host = QStringLiteral("127.0.0.1");
        QVERIFY(!peers->bob.transfers->acceptOffer(offer, path(QStringLiteral("x.bin"))));
        offer.port = 1;
        QVERIFY(!peers->bob.transfers->acceptOffer(offer, QString()));
        offer.host.clear();
        QVERIFY(!peers->bob.transfers->acceptOffer(offer, path(QStringLiteral("x.bin"))));
        QVERIFY(!QFile::exists(path(QStringLiteral("x.bin"))));
    }
};

ORVEL_TEST_MAIN(FileTransferTest)
#include "tst_filetransfer.moc"
