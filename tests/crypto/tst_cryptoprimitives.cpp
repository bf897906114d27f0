/*
 * Checks cryptographic wrappers against known-answer vectors and edge cases: X25519 key agreement,
 * HMAC-SHA256, HKDF-SHA256, AES-256-GCM, PBKDF2-SHA256, constant-time comparison, base64 in two
 * alphabets, key fingerprints and name normalization. Each check calls the wrapper the application
 * uses, so argument order, lengths and failure handling are tested along with the algorithm. The
 * base64 decode check runs three classes' decoders on the same inputs and expects the same bytes
 * from each.
 */
#include "crypto/cryptoprimitives.h"
#include "crypto/encryptionmanager.h"
#include "crypto/secureroomcrypto.h"
#include "crypto/wirebase64.h"
#include "support/testenvironment.h"

// Known answers from the published vectors, run through our own wrappers so a
// wrong parameter order or length would show.
class TestCryptoPrimitives : public QObject
{
    Q_OBJECT

    static QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

    // Bytes from `from` to `to` inclusive, so range(0x00, 0x4f) is 80 bytes; char(i) wraps values
    // above 127 into signed char.
    static QByteArray range(int from, int to)
    {
        QByteArray out;
        for (int i = from; i <= to; ++i)
            out.append(char(i));
        return out;
    }

private slots:
    void x25519MatchesRfc7748()
    {
        const QByteArray alicePrivate = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
        const QByteArray alicePublic = hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
        const QByteArray bobPrivate = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
        const QByteArray bobPublic = hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
        const QByteArray shared = hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");

        // Public keys derived from each private key must match the vector.
        QCOMPARE(CryptoPrimitives::x25519PublicKey(alicePrivate), alicePublic);
        QCOMPARE(CryptoPrimitives::x25519PublicKey(bobPrivate), bobPublic);
        // Both directions of the exchange must give the same shared secret.
        QCOMPARE(CryptoPrimitives::x25519(alicePrivate, bobPublic), shared);
        QCOMPARE(CryptoPrimitives::x25519(bobPrivate, alicePublic), shared);
        // Wrong sizes are refused rather than padded or cut.
        QVERIFY(CryptoPrimitives::x25519(alicePrivate.left(31), bobPublic).isEmpty());
        // A 33-byte public key is refused rather than truncated.
        QVERIFY(CryptoPrimitives::x25519(alicePrivate, bobPublic + 'x').isEmpty());
    }

    void generatedKeyPairsAgree()
    {
        QByteArray aPriv, aPub, bPriv, bPub;
        // Two fresh pairs; each call fills both out-parameters and reports success.
        QVERIFY(CryptoPrimitives::generateX25519KeyPair(aPriv, aPub));
        QVERIFY(CryptoPrimitives::generateX25519KeyPair(bPriv, bPub));
        QCOMPARE(aPriv.size(), 32);
        QCOMPARE(aPub.size(), 32);
        // Two generations must differ, which a fixed or unseeded source would break.
        QVERIFY(aPriv != bPriv);
        QCOMPARE(CryptoPrimitives::x25519PublicKey(aPriv), aPub);
        // Fresh keys must agree just as the fixed vectors do.
        QCOMPARE(CryptoPrimitives::x25519(aPriv, bPub), CryptoPrimitives::x25519(bPriv, aPub));
    }

    void hmacMatchesRfc4231_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("mac");
        QTest::newRow("case 1") << QByteArray(20, '\x0b') << QByteArray("Hi There")
                                << hex("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
        QTest::newRow("case 2") << QByteArray("Jefe") << QByteArray("what do ya want for nothing?")
                                << hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
        // A 131-byte key is longer than SHA-256's 64-byte block, so HMAC hashes the key first;
        // this row covers that path.
        QTest::newRow("case 6 long key")
            << QByteArray(131, '\xaa') << QByteArray("Test Using Larger Than Block-Size Key - Hash Key First")
            << hex("60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    }

    void hmacMatchesRfc4231()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, mac);
        QCOMPARE(EncryptionManager::hmacSha256(key, data), mac);
    }

    void hkdfMatchesRfc5869FirstBlock_data()
    {
        QTest::addColumn<QByteArray>("ikm");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<QByteArray>("okm");
        QTest::newRow("case 1") << QByteArray(22, '\x0b') << hex("000102030405060708090a0b0c")
                                << hex("f0f1f2f3f4f5f6f7f8f9")
                                << hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
        // Longer inputs built by range(): 80 bytes each of key material, salt and info.
        QTest::newRow("case 2") << range(0x00, 0x4f) << range(0x60, 0xaf) << range(0xb0, 0xff)
                                << hex("b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c");
    }

    void hkdfMatchesRfc5869FirstBlock()
    {
        QFETCH(QByteArray, ikm);
        QFETCH(QByteArray, salt);
        QFETCH(QByteArray, info);
        QFETCH(QByteArray, okm);
        // Only 32 bytes, one SHA-256 output, are compared; the wrapper produces at most that.
        QCOMPARE(EncryptionManager::hkdfSha256(ikm, salt, info, 32), okm);
        // A shorter request must be a prefix of the full output, not a separate derivation.
        QCOMPARE(EncryptionManager::hkdfSha256(ikm, salt, info, 7), okm.left(7));
    }

    void hkdfRefusesLengthsBeyondOneBlock()
    {
        // Zero bytes are refused.
        QVERIFY(EncryptionManager::hkdfSha256("k", "s", "i", 0).isEmpty());
        // 33 bytes would need a second block and is refused with an empty result.
        QVERIFY(EncryptionManager::hkdfSha256("k", "s", "i", 33).isEmpty());
        QCOMPARE(EncryptionManager::hkdfSha256("k", "s", "i", 1).size(), 1);
    }

    void aesGcmMatchesPublishedVector()
    {
        // Test case 16 of the original GCM submission (256-bit key, AAD, 60-byte text).
        const QByteArray key = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
        // A 12-byte IV, the standard GCM nonce size.
        const QByteArray iv = hex("cafebabefacedbaddecaf888");
        const QByteArray aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
        const QByteArray plain = hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                                     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
        const QByteArray cipher = hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                                      "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662");
        const QByteArray tag = hex("76fc6ece0f4e1768cddf8853bb2d551b");

        QByteArray outCipher, outTag, outPlain;
        QVERIFY(CryptoPrimitives::aes256GcmSeal(key, iv, aad, plain, outCipher, outTag));
        QCOMPARE(outCipher, cipher);
        QCOMPARE(outTag, tag);
        QVERIFY(CryptoPrimitives::aes256GcmOpen(key, iv, aad, cipher, tag, outPlain));
        QCOMPARE(outPlain, plain);

        QByteArray badTag = tag;
        // Flips the lowest bit of the first tag byte; any single-bit change must fail
        // authentication.
        badTag[0] = char(badTag[0] ^ 1);
        QVERIFY(!CryptoPrimitives::aes256GcmOpen(key, iv, aad, cipher, badTag, outPlain));
        // On a failed open the output is empty, so no unauthenticated plaintext is returned.
        QVERIFY(outPlain.isEmpty());
        // Dropping the last byte of the 20-byte AAD must also fail, showing the AAD is
        // authenticated.
        QVERIFY(!CryptoPrimitives::aes256GcmOpen(key, iv, aad.left(19), cipher, tag, outPlain));
    }

    void pbkdf2MatchesPublishedVector_data()
    {
        QTest::addColumn<int>("iterations");
        QTest::addColumn<QByteArray>("key");
        // Password "password", salt "salt", 32-byte output; iteration counts 1 and 4096 show the
        // count is passed through.
        QTest::newRow("1") << 1 << hex("120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
        QTest::newRow("4096") << 4096 << hex("c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
    }

    void pbkdf2MatchesPublishedVector()
    {
        QFETCH(int, iterations);
        QFETCH(QByteArray, key);
        // The wrapper takes password, salt, iterations and output length in that order.
        QCOMPARE(CryptoPrimitives::pbkdf2Sha256("password", "salt", iterations, 32), key);
    }

    void secureEqualRejectsEmptyAndLengthMismatch_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same") << QByteArray("abc") << QByteArray("abc") << true;
        QTest::newRow("last byte") << QByteArray("abc") << QByteArray("abd") << false;
        QTest::newRow("prefix") << QByteArray("abc") << QByteArray("ab") << false;
        // Two empty inputs compare unequal, so an empty value can never match.
        QTest::newRow("both empty") << QByteArray() << QByteArray() << false;
    }

    void secureEqualRejectsEmptyAndLengthMismatch()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, equal);
        QCOMPARE(EncryptionManager::secureEqual(a, b), equal);
    }

    void base64DecodingAcceptsBothAlphabets_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        // Four bytes encode to six characters without padding; the rows differ only in alphabet,
        // padding and whitespace.
        const QByteArray sample = hex("fbff3e00");
        QTest::newRow("url, no padding") << QStringLiteral("-_8-AA") << sample;
        QTest::newRow("standard with padding") << QStringLiteral("+/8+AA==") << sample;
        QTest::newRow("url with padding") << QStringLiteral("-_8-AA==") << sample;
        // Leading and trailing whitespace, including a newline, is ignored.
        QTest::newRow("surrounding space") << QStringLiteral("  -_8-AA \n") << sample;
        QTest::newRow("empty") << QString() << QByteArray();
        // Characters outside both alphabets give an empty result rather than partial bytes.
        QTest::newRow("garbage") << QStringLiteral("@@@@") << QByteArray();
    }

    void base64DecodingAcceptsBothAlphabets()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        // The three decoders must agree on every row.
        QCOMPARE(WireBase64::decode(text), bytes);
        QCOMPARE(EncryptionManager::decode(text), bytes);
        QCOMPARE(SecureRoomCrypto::decode(text), bytes);
    }

    void base64EncodingIsUrlSafeWithoutPadding()
    {
        // Encoding uses the '-' and '_' alphabet with no '=' padding.
        QCOMPARE(EncryptionManager::encode(hex("fbff3e00")), QStringLiteral("-_8-AA"));
        // Unpadded length is ceil(4n/3): 32 bytes give 43 characters, 16 give 22, 12 give 16.
        QCOMPARE(EncryptionManager::encode(QByteArray(32, '\0')).size(), 43);
        QCOMPARE(EncryptionManager::encode(QByteArray(16, '\0')).size(), 22);
        QCOMPARE(EncryptionManager::encode(QByteArray(12, '\0')).size(), 16);
    }

    void fingerprintIsGroupedUpperHexSha256()
    {
        const QByteArray key = hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
        const QString fp = EncryptionManager::fingerprint(key);
        // 32-byte SHA-256 as 64 hex digits in 16 groups of 4, plus 15 spaces, gives 79 characters.
        QCOMPARE(fp.size(), 79);
        // Without spaces the fingerprint is the uppercase hex of SHA-256 over the key.
        QCOMPARE(QString(fp).remove(QLatin1Char(' ')), QString::fromLatin1(CryptoPrimitives::sha256(key).toHex().toUpper()));
        QCOMPARE(fp.split(QLatin1Char(' ')).size(), 16);
        // An empty key gives an empty fingerprint rather than the hash of nothing.
        QVERIFY(EncryptionManager::fingerprint(QByteArray()).isEmpty());
    }

    void normalizedLowersAndDropsEverySpace()
    {
        // Lowercases and removes every ' ', including leading, trailing and doubled ones.
        QCOMPARE(EncryptionManager::normalized(QStringLiteral(" Bob  Smith ")), QStringLiteral("bobsmith"));
        // A tab is kept; only the space character is removed.
        QCOMPARE(EncryptionManager::normalized(QStringLiteral("A\tB")), QStringLiteral("a\tb"));
    }
};

ORVEL_TEST_MAIN(TestCryptoPrimitives)
#include "tst_cryptoprimitives.moc"
