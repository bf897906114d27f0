/*
 * Exercises SecureRoomCrypto end to end. Encrypt seals text for a room and passphrase into a
 * one-line "[[OCROOM1|nonce|ciphertext|tag]]" wire string, and decrypt opens it with the same
 * trimmed, case-folded room and the exact passphrase, reporting success through an optional ok
 * flag. Keys come from a slow derivation kept in a bounded cache, and derivationCount shows
 * whether a call derived a key or hit the cache. The fieldsOf and wireOf helpers split and rebuild
 * wire strings so tests can forge malformed or altered lines, and init empties the cache so each
 * test starts cold.
 */
#include "crypto/secureroomcrypto.h"
#include "support/testenvironment.h"

// Secure Room sealing between passphrase holders. The key cache is cleared
// where two "clients" must derive independently, and the derivation counter
// shows which paths run the slow key derivation.
class TestSecureRoomCrypto : public QObject
{
    Q_OBJECT

    static QStringList fieldsOf(const QString& wire)
    {
        // Drops the 10-character "[[OCROOM1|" prefix and the 2-character "]]" suffix.
        // KeepEmptyParts keeps the empty ciphertext field of an empty message, so such a wire
        // still yields three fields.
        return wire.mid(10, wire.size() - 12).split(QLatin1Char('|'), Qt::KeepEmptyParts);
    }

    static QString wireOf(const QStringList& fields)
    {
        // Inverse of fieldsOf, used to rebuild wire strings from forged or edited fields.
        return QStringLiteral("[[OCROOM1|") + fields.join(QLatin1Char('|')) + QStringLiteral("]]");
    }

private slots:
    // Qt Test calls init before each test, so derivation counts and cache sizes are measured from
    // an empty cache rather than from keys left by earlier tests.
    void init() { SecureRoomCrypto::clearKeyCache(); }

    void holdersOpenEachOthersMessages_data()
    {
        QTest::addColumn<QString>("senderRoom");
        QTest::addColumn<QString>("receiverRoom");
        QTest::newRow("same name") << QStringLiteral("Team Room") << QStringLiteral("Team Room");
        // The receiver spells the room with other case and without outer spaces. Decryption still
        // succeeding shows both sides derive from the same normalized room name.
        QTest::newRow("case and outer spaces") << QStringLiteral("  TEAM room ") << QStringLiteral("team ROOM");
    }

    void holdersOpenEachOthersMessages()
    {
        QFETCH(QString, senderRoom);
        QFETCH(QString, receiverRoom);
        bool ok = false;
        const QString wire = SecureRoomCrypto::encrypt(senderRoom, QStringLiteral("s3cret"), QStringLiteral("héllo ✓"), &ok);
        QVERIFY(ok);
        QVERIFY(SecureRoomCrypto::isWire(wire));
        // The ASCII tail of the message must not appear in the wire, so the text is not carried in
        // the clear.
        QVERIFY(!wire.contains(QStringLiteral("llo")));
        const QStringList fields = fieldsOf(wire);
        QCOMPARE(fields.size(), 3);
        // A 12-byte nonce in unpadded base64 is exactly 16 characters (12 × 4 / 3).
        QCOMPARE(fields.at(0).size(), 16);
        // A 16-byte tag is 128 bits, which needs 22 six-bit characters once padding is omitted.
        QCOMPARE(fields.at(2).size(), 22);

        // Without this the decrypt would reuse the sender's cached key, and the row would not show
        // that the receiver's own spelling derives the same key.
        SecureRoomCrypto::clearKeyCache(); // the other client derives its own key
        ok = false;
        QCOMPARE(SecureRoomCrypto::decrypt(receiverRoom, QStringLiteral("s3cret"), wire, &ok), QStringLiteral("héllo ✓"));
        QVERIFY(ok);
    }

    void otherKeysDoNotOpen_data()
    {
        QTest::addColumn<QString>("room");
        QTest::addColumn<QString>("passphrase");
        QTest::newRow("wrong passphrase") << QStringLiteral("lobby") << QStringLiteral("Secret");
        // A leading space gives a different key, so passphrases are not trimmed for derivation,
        // unlike room names.
        QTest::newRow("passphrase with outer space") << QStringLiteral("lobby") << QStringLiteral(" secret");
        QTest::newRow("other room") << QStringLiteral("lobby2") << QStringLiteral("secret");
        // Room normalization keeps inner spaces, so "lob by" and "lobby" are different rooms.
        QTest::newRow("inner space differs") << QStringLiteral("lob by") << QStringLiteral("secret");
    }

    void otherKeysDoNotOpen()
    {
        QFETCH(QString, room);
        QFETCH(QString, passphrase);
        const QString wire = SecureRoomCrypto::encrypt(QStringLiteral("lobby"), QStringLiteral("secret"), QStringLiteral("m"));
        QVERIFY(!wire.isEmpty());
        // ok starts true so the check proves decrypt cleared it on failure.
        bool ok = true;
        QVERIFY(SecureRoomCrypto::decrypt(room, passphrase, wire, &ok).isEmpty());
        QVERIFY(!ok);
    }

    void blankPassphraseDisablesBothWays()
    {
        bool ok = true;
        // A whitespace-only passphrase counts as blank even though passphrases are otherwise not
        // trimmed, and encrypt then returns nothing with ok false.
        QVERIFY(SecureRoomCrypto::encrypt(QStringLiteral("r"), QStringLiteral("   "), QStringLiteral("m"), &ok).isEmpty());
        QVERIFY(!ok);
        const QString wire = SecureRoomCrypto::encrypt(QStringLiteral("r"), QStringLiteral("p"), QStringLiteral("m"));
        ok = true;
        // The wire itself is valid, so the failure comes from the empty passphrase alone.
        QVERIFY(SecureRoomCrypto::decrypt(QStringLiteral("r"), QString(), wire, &ok).isEmpty());
        QVERIFY(!ok);
    }

    void malformedLinesCostNoDerivation_data()
    {
        QTest::addColumn<QString>("wire");
        // Valid shapes are a 12-byte nonce and a 16-byte tag. Each row below breaks exactly one
        // rule of the wire format.
        const QString n = SecureRoomCrypto::encode(QByteArray(12, 'n'));
        const QString c = SecureRoomCrypto::encode(QByteArray("abc"));
        const QString t = SecureRoomCrypto::encode(QByteArray(16, 't'));
        QTest::newRow("two fields") << wireOf({n, c});
        QTest::newRow("four fields") << wireOf({n, c, t, t});
        QTest::newRow("nonce 11 bytes") << wireOf({SecureRoomCrypto::encode(QByteArray(11, 'n')), c, t});
        QTest::newRow("nonce 13 bytes") << wireOf({SecureRoomCrypto::encode(QByteArray(13, 'n')), c, t});
        QTest::newRow("tag 15 bytes") << wireOf({n, c, SecureRoomCrypto::encode(QByteArray(15, 't'))});
        // "!" is outside the base64 alphabet, so the tag cannot be decoded.
        QTest::newRow("undecodable tag") << wireOf({n, c, QStringLiteral("!!!")});
        QTest::newRow("lower-case marker") << QStringLiteral("[[ocroom1|%1|%2|%3]]").arg(n, c, t);
        QTest::newRow("leading space") << QStringLiteral(" ") + wireOf({n, c, t});
        // chopped(1) removes the final ']' so only half of the end marker remains.
        QTest::newRow("no end marker") << wireOf({n, c, t}).chopped(1);
    }

    void malformedLinesCostNoDerivation()
    {
        QFETCH(QString, wire);
        const quint64 before = SecureRoomCrypto::derivationCount();
        bool ok = true;
        QVERIFY(SecureRoomCrypto::decrypt(QStringLiteral("room"), QStringLiteral("pass"), wire, &ok).isEmpty());
        QVERIFY(!ok);
        // An unchanged counter shows the shape checks reject the line before any key is derived.
        QCOMPARE(SecureRoomCrypto::derivationCount(), before);
    }

    void wellFormedLineDerivesOnceThenUsesTheCache()
    {
        const QString n = SecureRoomCrypto::encode(QByteArray(12, 'n'));
        // The field sizes are valid but the tag is made up, so the line passes the shape checks
        // and fails only at authentication.
        const QString forged = wireOf({n, SecureRoomCrypto::encode("abc"), SecureRoomCrypto::encode(QByteArray(16, 't'))});
        const quint64 before = SecureRoomCrypto::derivationCount();
        QVERIFY(SecureRoomCrypto::decrypt(QStringLiteral("room"), QStringLiteral("pass"), forged).isEmpty());
        // The forged line costs one derivation, and its key for "room" and "pass" is now cached.
        QCOMPARE(SecureRoomCrypto::derivationCount(), before + 1);
        // " ROOM" normalizes to "room", so this encrypt and the following decrypt both reuse the
        // cached key and the counter stays at before + 1.
        const QString wire = SecureRoomCrypto::encrypt(QStringLiteral(" ROOM"), QStringLiteral("pass"), QStringLiteral("x"));
        QCOMPARE(SecureRoomCrypto::decrypt(QStringLiteral("room"), QStringLiteral("pass"), wire), QStringLiteral("x"));
        QCOMPARE(SecureRoomCrypto::derivationCount(), before + 1);
        // Another passphrase for the same room is another key.
        QVERIFY(SecureRoomCrypto::decrypt(QStringLiteral("room"), QStringLiteral("pass2"), wire).isEmpty());
        // The rise to before + 2 shows the cache lookup misses when only the passphrase changes.
        QCOMPARE(SecureRoomCrypto::derivationCount(), before + 2);
    }

    void keyCacheIsBounded()
    {
        const quint64 before = SecureRoomCrypto::derivationCount();
        // The loop runs capacity + 1 times over distinct rooms. For example, with a capacity of 4
        // it derives keys for "room 0" to "room 4", five derivations, one more than the cache
        // holds.
        for (int i = 0; i <= SecureRoomCrypto::keyCacheCapacity; ++i)
            QVERIFY(!SecureRoomCrypto::encrypt(QStringLiteral("room %1").arg(i), QStringLiteral("p"), QStringLiteral("m")).isEmpty());
        QCOMPARE(SecureRoomCrypto::cachedKeyCount(), SecureRoomCrypto::keyCacheCapacity);
        // The newest stays; the oldest was evicted and must be derived again.
        SecureRoomCrypto::encrypt(QStringLiteral("room %1").arg(SecureRoomCrypto::keyCacheCapacity), QStringLiteral("p"), QStringLiteral("m"));
        QCOMPARE(SecureRoomCrypto::derivationCount(), before + SecureRoomCrypto::keyCacheCapacity + 1);
        SecureRoomCrypto::encrypt(QStringLiteral("room 0"), QStringLiteral("p"), QStringLiteral("m"));
        QCOMPARE(SecureRoomCrypto::derivationCount(), before + SecureRoomCrypto::keyCacheCapacity + 2);
    }

    void standardBase64FieldsAreAccepted()
    {
        const QString wire = SecureRoomCrypto::encrypt(QStringLiteral("r"), QStringLiteral("p"), QStringLiteral("four"));
        QStringList fields = fieldsOf(wire);
        for (QString& field : fields)
            field = QString::fromLatin1(SecureRoomCrypto::decode(field).toBase64());
        // The 16-byte tag always re-encodes with "==" padding (16 leaves 1 byte over a multiple of
        // 3). So this check holds, and the decrypt below shows padded fields are accepted.
        QVERIFY(fields.join(QString()).contains(QLatin1Char('=')));
        bool ok = false;
        QCOMPARE(SecureRoomCrypto::decrypt(QStringLiteral("r"), QStringLiteral("p"), wireOf(fields), &ok), QStringLiteral("four"));
        QVERIFY(ok);
    }

    void emptyMessageRoundTrips()
    {
        bool ok = false;
        const QString wire = SecureRoomCrypto::encrypt(QStringLiteral("r"), QStringLiteral("p"), QString(), &ok);
        QVERIFY(ok);
        // The empty message leaves an empty ciphertext field while the nonce and tag are still
        // present.
        QVERIFY(fieldsOf(wire).at(1).isEmpty());
        ok = false;
        QVERIFY(SecureRoomCrypto::decrypt(QStringLiteral("r"), QStringLiteral("p"), wire, &ok).isEmpty());
        // ok true tells this success apart from a failed decrypt, which also returns an empty
        // string.
        QVERIFY(ok);
    }

    void flippedCharactersFail()
    {
        const QString wire = SecureRoomCrypto::encrypt(QStringLiteral("r"), QStringLiteral("p"), QStringLiteral("a longer message"));
        const QStringList fields = fieldsOf(wire);
        static const QString alphabet =
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
        // Every character of the nonce, ciphertext and tag is altered in turn, one per decrypt,
        // and each change must make decryption fail.
        for (int field = 0; field < 3; ++field) {
            for (int i = 0; i < fields.at(field).size(); ++i) {
                QStringList altered = fields;
                // Flip the highest of the six bits: it always carries data,
                // even in a final character.
                const int value = int(alphabet.indexOf(altered[field][i]));
                // XOR with 0x20 moves the index between the two halves of the 64-character
                // alphabet, for example 'A' (0) becomes 'g' (32).
                altered[field][i] = alphabet.at(value ^ 0x20);
                bool ok = true;
                QVERIFY2(SecureRoomCrypto::decrypt(QStringLiteral("r"), QStringLiteral("p"), wireOf(altered), &ok).isEmpty(),
                         qPrintable(QStringLiteral("field %1 char %2").arg(field).arg(i)));
                QVERIFY(!ok);
            }
        }
    }

    void aadBindsTheTrimmedLowerCaseRoom()
    {
        // Outer spaces and case are dropped before the room enters the associated data.
        QCOMPARE(SecureRoomCrypto::aad(QStringLiteral("  My Room ")), SecureRoomCrypto::aad(QStringLiteral("my room")));
        // Inner spaces are kept, so removing one changes the associated data.
        QVERIFY(SecureRoomCrypto::aad(QStringLiteral("myroom")) != SecureRoomCrypto::aad(QStringLiteral("my room")));
        QVERIFY(SecureRoomCrypto::aad(QStringLiteral("x")).endsWith("|x"));
        // The test pins an 18-character result for an empty room.
        QCOMPARE(SecureRoomCrypto::aad(QString()).size(), 18);
    }
};

ORVEL_TEST_MAIN(TestSecureRoomCrypto)
#include "tst_secureroomcrypto.moc"
