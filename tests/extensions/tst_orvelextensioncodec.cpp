/*
 * Tests OrvelExtensionCodec, which turns an OrvelExtensionFrame (type, id, value and millisecond
 * time) into a single-line "[[OCX1|...]]" string holding unpadded base64url JSON, and decodes such
 * strings back. Decoding requires the markers to frame the whole text exactly but reads the
 * payload leniently, and it fills defaults for missing or wrongly typed fields. messageId derives
 * a 24-hex-digit id from sender, recipient and text, ignoring case and spaces in the screen names
 * but not in the text. The frameOf helper wraps hand-written JSON so tests can feed payloads that
 * encode would never produce.
 */
#include "extensions/orvelextensioncodec.h"
#include "support/testenvironment.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>

namespace {

// Wraps arbitrary bytes in the frame markers as base64url. Setting padded keeps the trailing '='
// to test that decode accepts it.
QString frameOf(const QByteArray& json, bool padded = false)
{
    QByteArray payload = json.toBase64(QByteArray::Base64UrlEncoding
                                       | (padded ? QByteArray::KeepTrailingEquals
                                                 : QByteArray::OmitTrailingEquals));
    return QStringLiteral("[[OCX1|") + QString::fromLatin1(payload) + QStringLiteral("]]");
}

} // namespace

class TestOrvelExtensionCodec : public QObject
{
    Q_OBJECT
private slots:
    void roundTripsEveryKnownType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("value");
        QTest::newRow("reaction") << 0 << QStringLiteral("👍");
        QTest::newRow("read") << 1 << QString();
        QTest::newRow("received") << 2 << QStringLiteral("x");
        QTest::newRow("correction") << 3 << QStringLiteral("fixed <b>text</b> | with \"quotes\"\nand a line");
        QTest::newRow("capabilities") << 4 << QStringLiteral("reactions,corrections");
        QTest::newRow("autoreply") << 5 << QStringLiteral("away");
    }
    void roundTripsEveryKnownType()
    {
        QFETCH(int, type);
        QFETCH(QString, value);
        OrvelExtensionFrame frame;
        frame.type = static_cast<OrvelExtensionFrame::Type>(type);
        // Same shape as a messageId result: 24 lowercase hex digits.
        frame.id = QStringLiteral("0123456789abcdef01234567");
        frame.value = value;
        // A nonzero time survives the round trip unchanged, whereas a zero time is replaced with
        // the current time.
        frame.time = 1700000000123;

        const QString text = OrvelExtensionCodec::encode(frame);
        QVERIFY(text.startsWith(QStringLiteral("[[OCX1|")));
        QVERIFY(text.endsWith(QStringLiteral("]]")));
        // Base64 keeps the newline, quotes and markup of the correction row out of the text, which
        // holds no space or newline.
        QVERIFY(!text.contains(QLatin1Char(' ')) && !text.contains(QLatin1Char('\n')));
        QVERIFY(!text.contains(QLatin1Char('=')));

        OrvelExtensionFrame decoded;
        QVERIFY(OrvelExtensionCodec::decode(text, decoded));
        QCOMPARE(int(decoded.type), type);
        QCOMPARE(decoded.id, frame.id);
        QCOMPARE(decoded.value, value);
        QCOMPARE(decoded.time, frame.time);
    }

    void encodesZeroTimeAsNow()
    {
        OrvelExtensionFrame frame;
        frame.type = OrvelExtensionFrame::Read;
        // Read before encoding, so the decoded time must fall between the two clock readings.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        OrvelExtensionFrame decoded;
        QVERIFY(OrvelExtensionCodec::decode(OrvelExtensionCodec::encode(frame), decoded));
        QVERIFY(decoded.time >= before);
        QVERIFY(decoded.time <= QDateTime::currentMSecsSinceEpoch());
    }

    void writesInvalidForUnknownTypesAndNeverDecodesIt_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("invalid") << 6;
        QTest::newRow("beyond") << 42;
        QTest::newRow("negative") << -1;
    }
    void writesInvalidForUnknownTypesAndNeverDecodesIt()
    {
        QFETCH(int, type);
        OrvelExtensionFrame frame;
        frame.type = static_cast<OrvelExtensionFrame::Type>(type);
        frame.id = QStringLiteral("abc");
        frame.time = 5;
        const QString text = OrvelExtensionCodec::encode(frame);
        // mid(7, size - 9) strips the 7-character "[[OCX1|" prefix and the 2-character "]]" suffix
        // to reach the raw JSON.
        const QByteArray json = QByteArray::fromBase64(text.mid(7, text.size() - 9).toLatin1(),
                                                       QByteArray::Base64UrlEncoding);
        // Unknown types are written under the name "INVALID". If the check fails, the JSON is
        // printed.
        QVERIFY2(json.contains("\"type\":\"INVALID\""), json.constData());
        OrvelExtensionFrame decoded;
        // An INVALID type is never accepted, even though the rest of the payload is readable.
        QVERIFY(!OrvelExtensionCodec::decode(text, decoded));
        // The fields are still filled from the payload.
        QCOMPARE(decoded.type, OrvelExtensionFrame::Invalid);
        QCOMPARE(decoded.id, QStringLiteral("abc"));
    }

    void rejectsTextThatIsNotExactlyAFrame_data()
    {
        // A valid READ frame, used as the base for the marker and whitespace rows.
        const QString good = frameOf(R"({"id":"m","time":1,"type":"READ","value":""})");
        QTest::addColumn<QString>("text");
        // Type names only match in upper case.
        QTest::newRow("lower-case type") << frameOf(R"({"id":"m","time":1,"type":"reaction","value":"x"})");
        QTest::newRow("missing type") << frameOf(R"({"id":"m","time":1,"value":"x"})");
        // The type must be a JSON string; a number is not read as an enum value.
        QTest::newRow("numeric type") << frameOf(R"({"id":"m","time":1,"type":0,"value":"x"})");
        // Any text before the opening marker or after the closing one fails, so a frame embedded
        // in a longer message is not found.
        QTest::newRow("leading space") << QLatin1Char(' ') + good;
        QTest::newRow("trailing space") << good + QLatin1Char(' ');
        QTest::newRow("wrapped in html") << QStringLiteral("<b>") + good + QStringLiteral("</b>");
        QTest::newRow("lower-case tag") << QString(good).replace(QStringLiteral("OCX1"), QStringLiteral("ocx1"));
        // The payload must decode to a JSON object, not an array or other text.
        QTest::newRow("array payload") << frameOf("[1,2]");
        QTest::newRow("not json") << frameOf("hello");
        QTest::newRow("empty payload") << QStringLiteral("[[OCX1|]]");
        QTest::newRow("plain text") << QStringLiteral("hello there");
    }
    void rejectsTextThatIsNotExactlyAFrame()
    {
        QFETCH(QString, text);
        OrvelExtensionFrame frame;
        frame.id = QStringLiteral("untouched");
        QVERIFY(!OrvelExtensionCodec::decode(text, frame));
    }

    void leavesFrameUntouchedWhenMarkersDoNotMatch()
    {
        OrvelExtensionFrame frame;
        frame.type = OrvelExtensionFrame::Correction;
        frame.id = QStringLiteral("keep");
        frame.time = 77;
        // The leading space fails the marker check before the payload is read, so every field
        // keeps its old value.
        QVERIFY(!OrvelExtensionCodec::decode(QStringLiteral(" [[OCX1|e30]]"), frame));
        QCOMPARE(frame.type, OrvelExtensionFrame::Correction);
        QCOMPARE(frame.id, QStringLiteral("keep"));
        QCOMPARE(frame.time, 77);
    }

    void decodesPayloadsLeniently_data()
    {
        const QByteArray json = R"({"id":"m1","time":1234,"type":"REACTION","value":"yes?>"})";
        const QString plain = frameOf(json);
        QString stray = plain;
        // Inserts characters outside the base64url data alphabet at index 9, past the 7-character
        // prefix and two payload characters. Decode must skip them and still recover the same
        // JSON.
        stray.insert(9, QStringLiteral("+/ \n=*"));
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << plain;
        // Trailing '=' padding is tolerated.
        QTest::newRow("padded") << frameOf(json, true);
        QTest::newRow("stray characters") << stray;
    }
    void decodesPayloadsLeniently()
    {
        QFETCH(QString, text);
        OrvelExtensionFrame frame;
        QVERIFY(OrvelExtensionCodec::decode(text, frame));
        QCOMPARE(frame.type, OrvelExtensionFrame::Reaction);
        QCOMPARE(frame.id, QStringLiteral("m1"));
        QCOMPARE(frame.value, QStringLiteral("yes?>"));
        QCOMPARE(frame.time, 1234);
    }

    void fillsMissingTimeWithNowAndDefaultsOtherFields()
    {
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        OrvelExtensionFrame frame;
        frame.id = QStringLiteral("stale");
        // id is a number and time is a string, so neither is used. id becomes empty (replacing
        // "stale"), the missing value is empty, and time falls back to the current clock.
        QVERIFY(OrvelExtensionCodec::decode(frameOf(R"({"type":"RECEIVED","id":5,"time":"soon"})"), frame));
        QCOMPARE(frame.type, OrvelExtensionFrame::Received);
        QVERIFY(frame.id.isEmpty());
        QVERIFY(frame.value.isEmpty());
        QVERIFY(frame.time >= before && frame.time <= QDateTime::currentMSecsSinceEpoch());

        // A fractional time is truncated, so 1234.9 becomes 1234, not 1235.
        QVERIFY(OrvelExtensionCodec::decode(frameOf(R"({"type":"READ","time":1234.9})"), frame));
        QCOMPARE(frame.time, 1234);
    }

    void namesMessagesIndependentOfScreenNameFormatting_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("recipient");
        QTest::newRow("as typed") << QStringLiteral("Alice Smith") << QStringLiteral("Bob");
        QTest::newRow("lower, no spaces") << QStringLiteral("alicesmith") << QStringLiteral("bob");
        // Case, doubled and outer spaces, and spaces between letters all vanish, so " ALICE  SMITH
        // " becomes "alicesmith" and "B O B" becomes "bob".
        QTest::newRow("shouting, spaced") << QStringLiteral(" ALICE  SMITH ") << QStringLiteral("B O B");
    }
    void namesMessagesIndependentOfScreenNameFormatting()
    {
        QFETCH(QString, sender);
        QFETCH(QString, recipient);
        // Reference id from names that are already lower-case and free of spaces.
        const QString expected = OrvelExtensionCodec::messageId(QStringLiteral("alicesmith"),
                                                                QStringLiteral("bob"),
                                                                QStringLiteral("Hello there"));
        const QString id = OrvelExtensionCodec::messageId(sender, recipient, QStringLiteral("Hello there"));
        QCOMPARE(id, expected);
        // 24 lowercase hex digits, that is 12 bytes.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{24}$")).match(id).hasMatch());
    }

    void changesMessageIdWithTextAndDirection_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<QString>("text");
        // The text is hashed exactly as given, so changed case, a doubled inner space or a
        // trailing space each change the id.
        QTest::newRow("text case") << QStringLiteral("alice") << QStringLiteral("bob") << QStringLiteral("hello there");
        QTest::newRow("text space") << QStringLiteral("alice") << QStringLiteral("bob") << QStringLiteral("Hello  there");
        QTest::newRow("text trailing space") << QStringLiteral("alice") << QStringLiteral("bob") << QStringLiteral("Hello there ");
        // Swapping sender and recipient changes the id, so the two directions of a conversation
        // give different ids for the same text.
        QTest::newRow("swapped") << QStringLiteral("bob") << QStringLiteral("alice") << QStringLiteral("Hello there");
        // Only spaces are removed from names; a tab stays and changes the id.
        QTest::newRow("other whitespace in name") << QStringLiteral("ali\tce") << QStringLiteral("bob") << QStringLiteral("Hello there");
    }
    void changesMessageIdWithTextAndDirection()
    {
        QFETCH(QString, sender);
        QFETCH(QString, recipient);
        QFETCH(QString, text);
        const QString reference = OrvelExtensionCodec::messageId(QStringLiteral("alice"), QStringLiteral("bob"),
                                                                 QStringLiteral("Hello there"));
        // Each row differs from the reference in a single respect.
        QVERIFY(OrvelExtensionCodec::messageId(sender, recipient, text) != reference);
    }

    // The names are lower-cased and joined with the text by '|' before hashing, so "Alice", "Bob"
    // and "hi" give "alice|bob|hi". The id is the hex of the first 12 digest bytes.
    void matchesKnownDigest()
    {
        // First 12 bytes of SHA-256("alice|bob|hi").
        QCOMPARE(OrvelExtensionCodec::messageId(QStringLiteral("Alice"), QStringLiteral("Bob"), QStringLiteral("hi")),
                 QString::fromLatin1(QCryptographicHash::hash("alice|bob|hi", QCryptographicHash::Sha256)
                                         .left(12)
                                         .toHex()));
    }
};

ORVEL_TEST_MAIN(TestOrvelExtensionCodec)
#include "tst_orvelextensioncodec.moc"
