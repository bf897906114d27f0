/*
 * Tests the transfer pieces that need no network. These are the id made from a cookie, building
 * and parsing the stream header, GcmStream against one-shot AES-256-GCM, and the sanitising of
 * offered file names. The expected header rows show its layout: a 5-byte magic, the 8-byte cookie,
 * the size as 8 big-endian bytes, and, for the encrypted form only, the 12-byte nonce. parseHeader
 * is checked to consume exactly the header, to ask for more without consuming anything when the
 * buffer is short, and to reject headers that disagree with the offer.
 */
#include "crypto/cryptoprimitives.h"
#include "support/testenvironment.h"
#include "transfer/filetransfermanager.h"
#include "transfer/gcmstream.h"
#include "transfer/safetransferfilename.h"

#include <QtTest>

// The stream header that binds a direct connection to its offer, the
// block-wise GCM stream, and the names offered files may be saved under.
class TransferStreamTest : public QObject
{
    Q_OBJECT

    static QByteArray cookie() { return QByteArray::fromHex("0011223344aabbcc"); }
    // A 12-byte nonce, the length the encrypted header carries.
    static QByteArray nonce() { return QByteArray::fromHex("a0a1a2a3a4a5a6a7a8a9aaab"); }

private slots:
    void namesTransferByLowerCaseHexCookie()
    {
        // The id is the cookie's bytes as lower-case hex.
        QCOMPARE(FileTransferManager::idFor(cookie()), QStringLiteral("0011223344aabbcc"));
    }

    void headerRoundTripKeepsFollowingPayload_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QByteArray>("expectedHeader");
        QTest::newRow("OCFT1") << false << QByteArray::fromHex("4f43465431" "0011223344aabbcc" "0000000100000002");
        QTest::newRow("OCFT2") << true
                               << QByteArray::fromHex("4f43465432" "0011223344aabbcc" "0000000100000002"
                                                      "a0a1a2a3a4a5a6a7a8a9aaab");
    }

    void headerRoundTripKeepsFollowingPayload()
    {
        QFETCH(bool, encrypted);
        QFETCH(QByteArray, expectedHeader);
        // 0x100000002 has both 32-bit halves nonzero, so the expected bytes show the full 8-byte
        // big-endian size.
        const quint64 size = 0x100000002ULL;
        const QByteArray header = FileTransferManager::makeHeader(cookie(), size, encrypted, nonce());
        QCOMPARE(header, expectedHeader);

        QByteArray buffer = header + "payload";
        // Outputs start with wrong values, so passing proves parseHeader writes every one of them.
        bool gotEncrypted = !encrypted;
        bool needMore = true;
        QByteArray gotNonce = "stale";
        QVERIFY(FileTransferManager::parseHeader(buffer, cookie(), size, gotEncrypted, gotNonce, needMore));
        QCOMPARE(gotEncrypted, encrypted);
        QVERIFY(!needMore);
        QCOMPARE(gotNonce, encrypted ? nonce() : QByteArray());
        // Only the header is consumed; the bytes after it stay in the buffer.
        QCOMPARE(buffer, QByteArray("payload"));
    }

    void incompleteHeaderAsksForMoreWithoutConsuming_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<int>("length");
        // A plain header is 21 bytes (5 + 8 + 8) and an encrypted one 33. So 20 is one short for
        // OCFT1, 21 is complete only for a plain header, and 32 is one short for OCFT2.
        QTest::newRow("nothing") << false << 0;
        QTest::newRow("OCFT1 20 bytes") << false << 20;
        QTest::newRow("OCFT2 20 bytes") << true << 20;
        QTest::newRow("OCFT2 21 bytes") << true << 21;
        QTest::newRow("OCFT2 32 bytes") << true << 32;
    }

    void incompleteHeaderAsksForMoreWithoutConsuming()
    {
        QFETCH(bool, encrypted);
        QFETCH(int, length);
        const QByteArray part = FileTransferManager::makeHeader(cookie(), 7, encrypted, nonce()).left(length);
        QByteArray buffer = part;
        bool gotEncrypted = false;
        bool needMore = false;
        QByteArray gotNonce;
        QVERIFY(!FileTransferManager::parseHeader(buffer, cookie(), 7, gotEncrypted, gotNonce, needMore));
        QVERIFY(needMore);
        // A short buffer is left untouched, so the caller can append more and parse again.
        QCOMPARE(buffer, part);
    }

    void rejectsHeaderThatDoesNotMatchOffer_data()
    {
        QTest::addColumn<QByteArray>("header");
        const QByteArray good = FileTransferManager::makeHeader(cookie(), 42, true, nonce());
        QByteArray digit = good;
        // Index 4 is the last magic byte, the form digit.
        digit[4] = '3';
        QByteArray lower = good;
        lower.replace(0, 5, "ocft2");
        QTest::newRow("other digit") << digit;
        QTest::newRow("lower case magic") << lower;
        // 40 bytes, long enough for any header, so the rejection cannot be a request for more.
        QTest::newRow("garbage magic") << QByteArray(40, 'x');
        QTest::newRow("other cookie")
            << FileTransferManager::makeHeader(QByteArray::fromHex("0011223344aabbcd"), 42, true, nonce());
        QTest::newRow("other size") << FileTransferManager::makeHeader(cookie(), 43, true, nonce());
        // Each row differs from the offer in one place: magic, cookie or size (41 or 43 against
        // the 42 offered).
        QTest::newRow("plain, other size") << FileTransferManager::makeHeader(cookie(), 41, false, {});
    }

    void rejectsHeaderThatDoesNotMatchOffer()
    {
        QFETCH(QByteArray, header);
        QByteArray buffer = header;
        bool encrypted = false;
        bool needMore = true;
        QByteArray gotNonce;
        QVERIFY(!FileTransferManager::parseHeader(buffer, cookie(), 42, encrypted, gotNonce, needMore));
        // A mismatch is a final refusal, not a request for more bytes.
        QVERIFY(!needMore);
    }

    void blockwiseStreamMatchesOneShotSeal_data()
    {
        QTest::addColumn<int>("size");
        // Covers no data, a single byte, and a size that is not a whole number of steps.
        QTest::newRow("empty") << 0;
        QTest::newRow("one byte") << 1;
        QTest::newRow("odd blocks") << 200001;
    }

    void blockwiseStreamMatchesOneShotSeal()
    {
        QFETCH(int, size);
        const QByteArray key = CryptoPrimitives::randomBytes(32);
        const QByteArray plain = CryptoPrimitives::randomBytes(size);
        QByteArray sealed;
        QByteArray sealedTag;
        QVERIFY(CryptoPrimitives::aes256GcmSeal(key, nonce(), {}, plain, sealed, sealedTag));

        GcmStream encrypt;
        QVERIFY(encrypt.startEncryption(key, nonce()));
        QByteArray streamed = plain;
        // Uneven steps, as socket reads come.
        for (qsizetype at = 0, step = 1; at < streamed.size(); at += step, step = step * 3 + 7) {
            const qsizetype length = qMin(step, streamed.size() - at);
            QVERIFY(encrypt.update(streamed.constData() + at, length, streamed.data() + at));
        }
        // The streamed ciphertext and the tag must equal the one-shot seal byte for byte.
        QVERIFY(encrypt.finishEncryption(streamed));
        QCOMPARE(streamed, sealed);
        QCOMPARE(encrypt.encryptionTag(), sealedTag);

        GcmStream decrypt;
        QVERIFY(decrypt.startDecryption(key, nonce()));
        QByteArray opened = streamed;
        // Decryption is fed in one call, so block-wise encryption and whole-buffer decryption must
        // agree.
        QVERIFY(decrypt.update(opened.constData(), opened.size(), opened.data()));
        QVERIFY(decrypt.finishDecryption(sealedTag, opened));
        QCOMPARE(opened, plain);

        GcmStream forged;
        QVERIFY(forged.startDecryption(key, nonce()));
        QByteArray badTag = sealedTag;
        // Flipping one bit of the tag must make verification fail, even though every update
        // succeeded.
        badTag[0] = char(badTag.at(0) ^ 1);
        QByteArray scratch = streamed;
        QVERIFY(forged.update(scratch.constData(), scratch.size(), scratch.data()));
        QVERIFY(!forged.finishDecryption(badTag, scratch));
    }

    void offeredNameBecomesSafeFileName_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("safe");
        const QString longStem(296, QLatin1Char('n'));
        QTest::newRow("parent traversal") << "../../.bashrc" << ".bashrc";
        QTest::newRow("windows path") << "C:\\x\\..\\y.txt" << "y.txt";
        QTest::newRow("subfolder") << "a/b" << "b";
        QTest::newRow("parent alone") << ".." << "received-file";
        QTest::newRow("dot alone") << "." << "received-file";
        QTest::newRow("trailing separator") << "dir/" << "received-file";
        QTest::newRow("empty") << "" << "received-file";
        QTest::newRow("newline") << "evil\nname.txt" << "evilname.txt";
        QTest::newRow("drive colon") << "C:evil.txt" << "Cevil.txt";
        // 296 letters plus ".txt" is 300 characters; the stem is cut to 251, so the result is
        // exactly 255 with its extension kept.
        QTest::newRow("300 characters") << longStem + ".txt" << QString(251, QLatin1Char('n')) + ".txt";
        QTest::newRow("ordinary") << "holiday photo.jpg" << "holiday photo.jpg";
        QTest::newRow("unicode") << QString::fromUtf8("r\xc3\xa9sum\xc3\xa9.pdf") << QString::fromUtf8("r\xc3\xa9sum\xc3\xa9.pdf");
    }

    void offeredNameBecomesSafeFileName()
    {
        QFETCH(QString, offered);
        QFETCH(QString, safe);
        QCOMPARE(safeTransferFileName(offered), safe);
    }

    void longMultibyteNameFitsFileSystem()
    {
        // 200 copies of é are 400 UTF-8 bytes, under 255 characters but over 255 bytes. The limit
        // must therefore be applied to bytes while keeping the extension and the start of the
        // name.
        const QString offered = QString(200, QChar(0x00e9)) + QStringLiteral(".dat");
        const QString safe = safeTransferFileName(offered);
        QVERIFY(safe.toUtf8().size() <= 255);
        QVERIFY(safe.endsWith(QStringLiteral(".dat")));
        QVERIFY(safe.startsWith(QChar(0x00e9)));
    }
};

ORVEL_TEST_MAIN(TransferStreamTest)
#include "tst_transferstream.moc"
