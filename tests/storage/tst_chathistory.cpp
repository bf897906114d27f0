/*
 * Tests the per-account chat history store through its public calls: where files are placed and
 * named, their permissions, the one-JSON-object-per-line format, loading with a limit and with
 * damaged lines, search, export and import bundles, conversation listing, bookmarks, flags and
 * clearing. Before each test, init deletes the whole history tree and selects the account "Tester
 * One", so every test starts from empty folders and can write raw files straight into
 * accountDirectory. initTestCase moves the process to UTC+5:30, so times stored in UTC and times
 * returned in local time differ. The helpers build entries, read and write raw bytes, and fullScan
 * re-implements search line by line as the reference that ChatHistory::search is compared against.
 */
#include "storage/chathistory.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>

#include <cstdlib>
#include <ctime>

namespace {

// By default the entry is dated 2024-03-01 12:00 UTC. sender is "Me" for outgoing messages and the
// peer's name otherwise, matching the lines the tests expect in the files.
ChatHistoryEntry entry(const QString& peer, const QString& text, bool outgoing = false,
                       const QDateTime& when = QDateTime(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC))
{
    ChatHistoryEntry e;
    e.timestamp = when;
    e.peer = peer;
    e.sender = outgoing ? QStringLiteral("Me") : peer;
    e.text = text;
    e.outgoing = outgoing;
    return e;
}

// Reduces entries to their texts, so a whole result can be compared with one QStringList.
QStringList texts(const QList<ChatHistoryEntry>& entries)
{
    QStringList out;
    for (const ChatHistoryEntry& e : entries)
        out << e.text;
    return out;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives a marker rather than an empty array, so it can never
    // equal expected empty content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // QVERIFY here returns from this helper only, not from the calling test. Truncate replaces old
    // content, so the file holds exactly the given bytes.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QStringList historyFiles()
{
    // Lists every file in the account folder, whatever its extension, sorted by name. Sidecar
    // files therefore count too.
    return QDir(ChatHistory::accountDirectory()).entryList({QStringLiteral("*")}, QDir::Files, QDir::Name);
}

// The search as stated, with no shortcut: every line of every history file,
// read in text mode, parsed, and its three members compared ignoring case.
QList<ChatHistoryEntry> fullScan(const QString& text)
{
    // A query that is blank after trimming finds nothing, as search does for the "blank query"
    // row.
    const QString query = text.trimmed();
    QList<ChatHistoryEntry> found;
    if (query.isEmpty())
        return found;
    const QDir dir(ChatHistory::accountDirectory());
    // Only .jsonl files are read, so needle.txt is ignored. The listing is unsorted, and the
    // ordered comparison in searchFindsWhatAFullScanFinds requires search to visit files in this
    // same order.
    for (const QString& name : dir.entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Unsorted)) {
        QFile file(dir.filePath(name));
        // Reading in Text mode removes carriage returns, so the raw "\r" in "carriage\r in the
        // needle" vanishes: the line parses, and "carriage in" matches it.
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        // The piece after the last line feed is the empty string, or the final line when the file
        // has no line feed. Empty pieces fail to parse and are skipped.
        for (const QByteArray& line : file.readAll().split('\n')) {
            // Trimming accepts padded lines. Cut-off lines fail to parse, and arrays such as
            // [1,2,"needle"] fail the object check below.
            const QJsonDocument document = QJsonDocument::fromJson(line.trimmed());
            if (!document.isObject())
                continue;
            const QJsonObject object = document.object();
            const auto has = [&](const char* key) {
                return object.value(QLatin1String(key)).toString().contains(query, Qt::CaseInsensitive);
            };
            if (!has("peer") && !has("sender") && !has("text"))
                continue;
            ChatHistoryEntry e;
            // Stored times are UTC; like load, the reference returns them in local time. A value
            // such as "yesterday" gives an invalid QDateTime.
            e.timestamp = QDateTime::fromString(object.value(QStringLiteral("timestamp")).toString(),
                                                Qt::ISODateWithMs)
                              .toLocalTime();
            e.peer = object.value(QStringLiteral("peer")).toString();
            e.sender = object.value(QStringLiteral("sender")).toString();
            e.text = object.value(QStringLiteral("text")).toString();
            // A missing or non-boolean outgoing member, such as "yes", reads as false.
            e.outgoing = object.value(QStringLiteral("outgoing")).toBool(false);
            found.append(e);
        }
    }
    return found;
}

QStringList described(const QList<ChatHistoryEntry>& entries)
{
    QStringList out;
    // Puts the five compared fields of each entry into one string, so a failed QCOMPARE shows the
    // entry and field that differ. The lists are compared in order.
    for (const ChatHistoryEntry& e : entries)
        out << QStringLiteral("%1|%2|%3|%4|%5")
                   .arg(e.timestamp.toString(Qt::ISODateWithMs), e.peer, e.sender, e.text)
                   .arg(e.outgoing);
    return out;
}

} // namespace

class TestChatHistory : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A zone far from UTC so stored and returned times differ visibly.
        qputenv("TZ", "Asia/Kolkata");
        // Makes the C runtime re-read TZ now that it changed. Kolkata is UTC+5:30, so 12:00 UTC
        // reads as 17:30 local.
        tzset();
    }

    void init()
    {
        // Deletes the history of every account, not just the current one. The test then switches
        // to "Tester One", so each test starts empty and under the same account.
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/history"))
            .removeRecursively();
        ChatHistory::setCurrentAccount(QStringLiteral("Tester One"));
    }

    void keysPeersByNormalisedName_data()
    {
        QTest::addColumn<QString>("name");
        // Three spellings that differ only in case and whitespace.
        QTest::newRow("capitals and inner space") << QStringLiteral("Bob Smith");
        QTest::newRow("outer spaces") << QStringLiteral("  bob smith \t");
        QTest::newRow("compact lower case") << QStringLiteral("bobsmith");
    }
    void keysPeersByNormalisedName()
    {
        QFETCH(QString, name);
        const QString key = ChatHistory::peerKey(name);
        // Every row hashes "bobsmith": case is folded and all whitespace, the inner space
        // included, is removed before SHA-256.
        QCOMPARE(key, QString::fromLatin1(QCryptographicHash::hash("bobsmith", QCryptographicHash::Sha256).toHex()));
        QCOMPARE(ChatHistory::historyPath(name), ChatHistory::accountDirectory() + QLatin1Char('/') + key + QStringLiteral(".jsonl"));
        // Only the digest appears in the path, never the peer's name.
        QVERIFY(!ChatHistory::historyPath(name).contains(QStringLiteral("bob"), Qt::CaseInsensitive));
    }

    void namesAccountFolderByDigestUnderDataLocation_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QByteArray>("hashed");
        // " Tester One " normalises to "testerone". An empty or blank account hashes "default"
        // instead.
        QTest::newRow("named") << QStringLiteral(" Tester One ") << QByteArray("testerone");
        QTest::newRow("empty") << QString() << QByteArray("default");
        QTest::newRow("spaces only") << QStringLiteral("   ") << QByteArray("default");
    }
    void namesAccountFolderByDigestUnderDataLocation()
    {
        QFETCH(QString, account);
        QFETCH(QByteArray, hashed);
        ChatHistory::setCurrentAccount(account);
        // The stored setting keeps the account exactly as given, untrimmed.
        QCOMPARE(QSettings().value(QStringLiteral("session/currentAccount")).toString(), account);
        const QString expected = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
            + QStringLiteral("/history/")
            + QString::fromLatin1(QCryptographicHash::hash(hashed, QCryptographicHash::Sha256).toHex().left(20));
        QCOMPARE(ChatHistory::accountDirectory(), expected);
        // init removed the whole tree, so the folder must have been created again by the time
        // accountDirectory returns.
        QVERIFY(QFileInfo(expected).isDir());
    }

    void keepsFilesAndFoldersOwnerOnly()
    {
        ChatHistory::append(entry(QStringLiteral("bob"), QStringLiteral("private")));
        const QString file = ChatHistory::historyPath(QStringLiteral("bob"));
        const auto ownerOnlyDir = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        const auto groupOrOther = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        // The history file must carry no group or other permission bits.
        QCOMPARE(QFileInfo(file).permissions() & groupOrOther, QFileDevice::Permissions());
        QDir dir = QFileInfo(file).dir();
        const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        for (int i = 0; i < 3; ++i) { // account folder, history, data location
            QCOMPARE(QFileInfo(dir.path()).permissions() & (ownerOnlyDir | groupOrOther), ownerOnlyDir);
            dir.cdUp();
        }
        // After three steps up, the path is the data location's parent, which proves the loop
        // checked the account folder, history and the data location, in that order.
        QCOMPARE(QDir::cleanPath(dir.path()), QDir::cleanPath(QFileInfo(base).path()));
    }

    void writesOneSortedJsonLinePerEntryInUtc()
    {
        const QDateTime local(QDate(2024, 3, 2), QTime(5, 0, 0, 250), Qt::LocalTime); // 23:30 UTC the day before
        // The file written for "Bob" is found under "bob" too, because both name the same key.
        ChatHistory::append(entry(QStringLiteral("Bob"), QStringLiteral("hi \"there\""), true, local));
        // Members come in alphabetical order, quotes are escaped, and the time is written in UTC
        // with milliseconds and a Z. Each entry is one line ending in a line feed.
        QCOMPARE(readFile(ChatHistory::historyPath(QStringLiteral("bob"))),
                 QByteArray(R"({"outgoing":true,"peer":"Bob","sender":"Me","text":"hi \"there\"","timestamp":"2024-03-01T23:30:00.250Z"})"
                            "\n"));
    }

    void keepsHowAMessageTravelled_data()
    {
        // An invalid QVariant stands for a message whose travel is unknown.
        QTest::addColumn<QVariant>("sealed"); // invalid: not known
        QTest::addColumn<QByteArray>("member");
        QTest::newRow("sealed") << QVariant(true) << QByteArray(R"("sealed":true,)");
        QTest::newRow("plain") << QVariant(false) << QByteArray(R"("sealed":false,)");
        QTest::newRow("not known") << QVariant() << QByteArray();
    }

    void keepsHowAMessageTravelled()
    {
        QFETCH(QVariant, sealed);
        QFETCH(QByteArray, member);
        ChatHistoryEntry e = entry(QStringLiteral("Bob"), QStringLiteral("hello"));
        // sealed stays an empty std::optional unless the row supplies a value.
        if (sealed.isValid())
            e.sealed = sealed.toBool();
        ChatHistory::append(e);
        // An entry whose travel is not known is written exactly as before.
        QCOMPARE(readFile(ChatHistory::historyPath(QStringLiteral("bob"))),
                 QByteArray(R"({"outgoing":false,"peer":"Bob",)") + member
                     + QByteArray(R"("sender":"Bob","text":"hello","timestamp":"2024-03-01T12:00:00.000Z"})" "\n"));
        // A limit of 0 loads every entry.
        const QList<ChatHistoryEntry> loaded = ChatHistory::load(QStringLiteral("bob"), 0);
        QCOMPARE(loaded.size(), 1);
        // Whether the value is present survives the round trip, as well as the value itself.
        QCOMPARE(loaded.first().sealed.has_value(), sealed.isValid());
        if (sealed.isValid())
            QCOMPARE(*loaded.first().sealed, sealed.toBool());
    }

    void readsLinesOfOlderAndNewerWriters()
    {
        // Lines without the member (older writers) and with a value of
        // another type (a damaged file) leave it unknown; the rest still loads.
        writeFile(ChatHistory::historyPath(QStringLiteral("bob")),
                  R"({"outgoing":false,"peer":"bob","sender":"bob","text":"old","timestamp":"2024-03-01T10:00:00.000Z"})" "\n"
                  R"({"outgoing":false,"peer":"bob","sealed":"yes","sender":"bob","text":"odd","timestamp":"2024-03-01T11:00:00.000Z"})" "\n"
                  R"({"outgoing":false,"peer":"bob","sealed":true,"sender":"bob","text":"new","timestamp":"2024-03-01T12:00:00.000Z"})" "\n");
        const QList<ChatHistoryEntry> loaded = ChatHistory::load(QStringLiteral("bob"), 0);
        // The line whose sealed member is the string "yes" still loads.
        QCOMPARE(texts(loaded), (QStringList{"old", "odd", "new"}));
        QVERIFY(!loaded.at(0).sealed.has_value());
        QVERIFY(!loaded.at(1).sealed.has_value());
        QCOMPARE(loaded.at(2).sealed, std::optional<bool>(true));
    }

    void returnsUtcTimestampsInLocalTime()
    {
        writeFile(ChatHistory::historyPath(QStringLiteral("bob")),
                  R"({"outgoing":false,"peer":"bob","sender":"bob","text":"late","timestamp":"2024-03-01T23:30:00.000Z"})"
                  "\r\n");
        const QList<ChatHistoryEntry> loaded = ChatHistory::load(QStringLiteral("bob"), 0);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().timestamp.timeSpec(), Qt::LocalTime);
        // 23:30 UTC on 1 March is 05:00 on 2 March at UTC+5:30, which shows the date moves as well
        // as the hour.
        QCOMPARE(loaded.first().timestamp.date(), QDate(2024, 3, 2));
        QCOMPARE(loaded.first().timestamp.time(), QTime(5, 0));
        // Converted back, the time equals the stored instant.
        QCOMPARE(loaded.first().timestamp.toUTC(), QDateTime(QDate(2024, 3, 1), QTime(23, 30), Qt::UTC));
        QCOMPARE(loaded.first().text, QStringLiteral("late"));
    }

    void skipsEntriesWithoutPeerOrText_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("text");
        // A peer made only of spaces counts as empty.
        QTest::newRow("peer only spaces") << QStringLiteral("   ") << QStringLiteral("hello");
        QTest::newRow("empty peer") << QString() << QStringLiteral("hello");
        QTest::newRow("empty text") << QStringLiteral("bob") << QString();
    }
    void skipsEntriesWithoutPeerOrText()
    {
        QFETCH(QString, peer);
        QFETCH(QString, text);
        ChatHistory::append(entry(peer, text));
        // A rejected entry creates no file at all, not even an empty one.
        QVERIFY(historyFiles().isEmpty());
    }

    void limitsLoadToTheNewestEntries_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("expected");
        const QStringList all{"1", "2", "3", "4", "5"};
        // A limit of 0 or below returns everything. A positive limit returns the newest entries,
        // oldest first: 2 of 1..5 gives "4", "5". A limit at or above the count returns all five.
        QTest::newRow("zero") << 0 << all;
        QTest::newRow("negative") << -1 << all;
        QTest::newRow("two") << 2 << QStringList{"4", "5"};
        QTest::newRow("exact") << 5 << all;
        QTest::newRow("more") << 9 << all;
    }
    void limitsLoadToTheNewestEntries()
    {
        QFETCH(int, limit);
        QFETCH(QStringList, expected);
        for (int i = 1; i <= 5; ++i)
            ChatHistory::append(entry(QStringLiteral("Bob"), QString::number(i)));
        // " BOB " reaches the file written for "Bob".
        QCOMPARE(texts(ChatHistory::load(QStringLiteral(" BOB "), limit)), expected);
    }

    void skipsCorruptLinesAndKeepsOddFields()
    {
        // One good line, a cut-off line, an empty line, an array, a padded object with wrongly
        // typed members, and a cut-off last line without a line feed.
        writeFile(ChatHistory::historyPath(QStringLiteral("bob")),
                  "{\"peer\":\"bob\",\"text\":\"first\",\"timestamp\":\"2024-01-01T00:00:00.000Z\"}\n"
                  "{\"peer\":\"bob\",\"text\":\"tru\n"
                  "\n"
                  "[1,2,3]\n"
                  "   {\"outgoing\":\"yes\",\"peer\":7,\"text\":\"second\",\"timestamp\":\"yesterday\"}   \r\n"
                  "{\"text\":\"cut off\n");
        const QList<ChatHistoryEntry> loaded = ChatHistory::load(QStringLiteral("bob"), 0);
        // The object with peer 7, timestamp "yesterday" and outgoing "yes" still loads; its
        // members of the wrong type come back empty, invalid or false.
        QCOMPARE(texts(loaded), (QStringList{"first", "second"}));
        QVERIFY(loaded.at(0).timestamp.isValid());
        QVERIFY(!loaded.at(1).timestamp.isValid());
        QVERIFY(!loaded.at(1).outgoing);
        QVERIFY(loaded.at(1).peer.isEmpty());
        // The limit counts valid entries only.
        QCOMPARE(texts(ChatHistory::load(QStringLiteral("bob"), 1)), QStringList{QStringLiteral("second")});
        QCOMPARE(texts(ChatHistory::load(QStringLiteral("bob"), 2)), (QStringList{"first", "second"}));
    }

    void loadsNothingForUnknownPeer()
    {
        QVERIFY(ChatHistory::load(QStringLiteral("nobody"), 0).isEmpty());
    }

    void searchesPeerSenderAndTextIgnoringCase_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("expected");
        // The text row is trimmed and matched regardless of case. The sender row matches only the
        // outgoing Carol line, whose sender is "Me". The peer row matches both of Carol's lines.
        QTest::newRow("text") << QStringLiteral("  LUNCH ") << 0 << QStringList{"lunch at noon?", "Lunch!"};
        QTest::newRow("sender") << QStringLiteral("me") << 0 << QStringList{"Lunch!"};
        QTest::newRow("peer") << QStringLiteral("carol") << 0 << QStringList{"status", "Lunch!"};
        // For this row only the count is checked; the empty list is ignored.
        QTest::newRow("limit stops early") << QStringLiteral("n") << 1 << QStringList{};
        QTest::newRow("blank query") << QStringLiteral("   ") << 0 << QStringList{};
        QTest::newRow("no match") << QStringLiteral("zebra") << 0 << QStringList{};
        QTest::newRow("escaped characters") << QStringLiteral("say \"HI\"\\") << 0 << QStringList{"say \"hi\"\\ now"};
        QTest::newRow("non-ascii case") << QStringLiteral("ÜBER") << 0 << QStringList{"über alles"};
        // "timestamp" is a member name present in every line, yet nothing matches, because only
        // member values are searched.
        QTest::newRow("member name only") << QStringLiteral("timestamp") << 0 << QStringList{};
    }
    void searchesPeerSenderAndTextIgnoringCase()
    {
        QFETCH(QString, query);
        QFETCH(int, limit);
        QFETCH(QStringList, expected);
        ChatHistory::append(entry(QStringLiteral("Bob"), QStringLiteral("lunch at noon?")));
        ChatHistory::append(entry(QStringLiteral("Carol"), QStringLiteral("status")));
        ChatHistory::append(entry(QStringLiteral("Carol"), QStringLiteral("Lunch!"), true));
        ChatHistory::append(entry(QStringLiteral("Dave"), QStringLiteral("say \"hi\"\\ now")));
        ChatHistory::append(entry(QStringLiteral("Dave"), QStringLiteral("über alles")));
        QList<ChatHistoryEntry> found = ChatHistory::search(query, limit);
        // With a limit, which match comes first depends on directory order, so only the count is
        // compared.
        if (limit >= 1) {
            QCOMPARE(found.size(), limit);
            return;
        }
        // Files come in directory order; compare without it.
        QStringList got = texts(found);
        // Both lists are sorted, so the comparison ignores order.
        got.sort();
        expected.sort();
        QCOMPARE(got, expected);
    }

    // Lines chosen to defeat shortcuts: JSON escapes that spell or hide the
    // query, characters whose case folding reaches ASCII letters, carriage
    // returns, corrupt and non-object lines, padding, a last line without a
    // line feed, and matches in member names or non-text members only.
    void searchFindsWhatAFullScanFinds_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("count");
        // In this data "needle" matches six lines of a.jsonl (the escaped, padded, carriage-return
        // and unterminated last lines among them) and the two "Needle Fan" lines of b.jsonl,
        // making 8.
        QTest::newRow("plain word") << QStringLiteral("needle") << 0 << 8;
        QTest::newRow("capitals and blanks") << QStringLiteral(" NeEdLe  ") << 0 << 8;
        // With limits of 3 and 7, the search must stop inside a.jsonl and inside b.jsonl
        // respectively.
        QTest::newRow("limit inside a file") << QStringLiteral("needle") << 3 << 3;
        QTest::newRow("limit across files") << QStringLiteral("needle") << 7 << 7;
        QTest::newRow("escaped quotes") << QStringLiteral("\"needle\"") << 0 << 1;
        QTest::newRow("escape spells the query") << QStringLiteral("Needle escaped") << 0 << 1;
        QTest::newRow("escaped line feed") << QStringLiteral("one\nline") << 0 << 1;
        QTest::newRow("escaped backslash") << QStringLiteral("back\\slash") << 0 << 1;
        // The Kelvin sign in the text case-folds to k, so the query "k sign" must match it.
        QTest::newRow("Kelvin sign folds to k") << QStringLiteral("k sign") << 0 << 1;
        QTest::newRow("non-ASCII query") << QStringLiteral("ÜBER") << 0 << 1;
        QTest::newRow("carriage return dropped") << QStringLiteral("carriage in") << 0 << 1;
        QTest::newRow("peer only") << QStringLiteral("fan") << 0 << 2;
        // Matches the senders "Me", "me" and "Me", one in a.jsonl and two in b.jsonl.
        QTest::newRow("sender only") << QStringLiteral("ME") << 0 << 3;
        QTest::newRow("member name only") << QStringLiteral("timestamp") << 0 << 0;
        // Matches in timestamps or in outgoing values alone never count.
        QTest::newRow("timestamp value only") << QStringLiteral("2024-03") << 0 << 0;
        QTest::newRow("outgoing value only") << QStringLiteral("true") << 0 << 0;
        QTest::newRow("no match") << QStringLiteral("zebra") << 0 << 0;
        // "w" occurs in "line two", "twice", "wave" and "two words": four entries.
        QTest::newRow("single letter") << QStringLiteral("w") << 0 << 4;
    }
    void searchFindsWhatAFullScanFinds()
    {
        QFETCH(QString, query);
        QFETCH(int, limit);
        QFETCH(int, count);
        const QDir dir(ChatHistory::accountDirectory());
        writeFile(dir.filePath(QStringLiteral("a.jsonl")),
                  "{\"outgoing\":false,\"peer\":\"Bob\",\"sender\":\"Bob\",\"text\":\"Needle first\","
                  "\"timestamp\":\"2024-03-01T12:00:00.000Z\"}\n"
                  "{\"outgoing\":true,\"peer\":\"Bob\",\"sender\":\"Me\",\"text\":\"say \\\"needle\\\" twice\","
                  "\"timestamp\":\"2024-03-01T12:01:00.000Z\"}\n"
                  "{\"peer\":\"Bob\",\"text\":\"\\u004eeedle escaped\",\"timestamp\":\"2024-03-01T12:02:00.000Z\"}\n"
                  "not json needle\n"
                  "   {\"peer\":\"Bob\",\"sender\":\"Bob\",\"text\":\"padded NEEDLE\"}   \r\n"
                  "{\"peer\":\"Bob\",\"text\":\"line one\\nline two\"}\n"
                  "{\"peer\":\"Bob\",\"text\":\"a back\\\\slash\"}\n"
                  "{\"peer\":\"Bob\",\"text\":\"\xc3\xbc" "ber alles\"}\n"
                  "{\"peer\":\"Bob\",\"text\":\"Kelvin \xe2\x84\xaa sign\"}\n"
                  "{\"peer\":\"Bob\",\"text\":\"needle in a cut-off line\n"
                  "{\"peer\":\"Bob\",\"text\":\"carriage\r in the needle\"}\n"
                  "[1,2,\"needle\"]\n"
                  "{\"peer\":\"Bob\",\"text\":\"last needle, no line feed\"}");
        writeFile(dir.filePath(QStringLiteral("b.jsonl")),
                  "{\"outgoing\":true,\"peer\":\"Needle Fan\",\"sender\":\"me\",\"text\":\"hello\","
                  "\"timestamp\":\"2024-03-02T08:00:00.000Z\"}\r\n"
                  "{\"outgoing\":false,\"peer\":\"Needle Fan\",\"sender\":\"Needle Fan\",\"text\":\"wave\","
                  "\"timestamp\":\"2024-03-02T08:01:00.000Z\"}\r\n"
                  "{\"outgoing\":true,\"peer\":\"Carol\",\"sender\":\"Me\",\"text\":\"two words\"}\r\n"
                  "\r\n");
        // An empty history file must yield nothing without failing.
        writeFile(dir.filePath(QStringLiteral("c.jsonl")), "");
        // Holds a match but lacks the .jsonl extension, so neither fullScan nor search may read
        // it.
        writeFile(dir.filePath(QStringLiteral("needle.txt")), "{\"peer\":\"x\",\"text\":\"needle\"}\n");

        // mid with -1 keeps every match. Otherwise the first limit matches in scan order are the
        // expected result, so search must stop at the same point.
        const QList<ChatHistoryEntry> expected = fullScan(query).mid(0, limit >= 1 ? limit : -1);
        const QList<ChatHistoryEntry> found = ChatHistory::search(query, limit);
        QCOMPARE(described(found), described(expected));
        QCOMPARE(found.size(), count);
    }

    void searchesOnlyTheCurrentAccount()
    {
        ChatHistory::append(entry(QStringLiteral("bob"), QStringLiteral("needle one")));
        ChatHistory::setCurrentAccount(QStringLiteral("Other"));
        QVERIFY(ChatHistory::search(QStringLiteral("needle"), 0).isEmpty());
        // "testerone" normalises to the same folder as "Tester One", so the first account's
        // history comes back.
        ChatHistory::setCurrentAccount(QStringLiteral("testerone"));
        QCOMPARE(ChatHistory::search(QStringLiteral("needle"), 0).size(), 1);
    }

    void exportsBundleInNameOrder()
    {
        const QDir dir(ChatHistory::accountDirectory());
        writeFile(dir.filePath(QStringLiteral("b.jsonl")), "{\"text\":\"b1\"}\r\n{\"text\":\"b2\"}");
        writeFile(dir.filePath(QStringLiteral("a.jsonl")), "{\"text\":\"a1\"}\n");
        writeFile(dir.filePath(QStringLiteral("c.jsonl")), "");
        writeFile(dir.filePath(QStringLiteral("notes.txt")), "not history");
        // Only .jsonl files, in name order, each after a "#FILE name" line. CRLF becomes LF, a
        // last line without a line feed gains one, and an empty file contributes only its header.
        QCOMPARE(ChatHistory::exportAll(),
                 QByteArray("#FILE a.jsonl\n{\"text\":\"a1\"}\n"
                            "#FILE b.jsonl\n{\"text\":\"b1\"}\n{\"text\":\"b2\"}\n"
                            "#FILE c.jsonl\n"));
    }

    void exportsNothingForEmptyAccount()
    {
        // An account with no files exports an empty bundle, not a header.
        QVERIFY(ChatHistory::exportAll().isEmpty());
    }

    void reproducesFilesThroughExportAndImport()
    {
        ChatHistory::append(entry(QStringLiteral("Bob"), QStringLiteral("one")));
        ChatHistory::append(entry(QStringLiteral("Bob"), QStringLiteral("two"), true));
        ChatHistory::append(entry(QStringLiteral("Carol"), QStringLiteral("ünïcode ✓")));
        const QStringList names = historyFiles();
        QMap<QString, QByteArray> before;
        for (const QString& name : names)
            before.insert(name, readFile(QDir(ChatHistory::accountDirectory()).filePath(name)));
        const QByteArray bundle = ChatHistory::exportAll();

        // The new account's folder is empty because init cleared every account.
        ChatHistory::setCurrentAccount(QStringLiteral("Fresh Account"));
        QString error;
        QVERIFY(ChatHistory::importAll(bundle, &error));
        QVERIFY(error.isEmpty());
        // The import recreates exactly the same file names.
        QCOMPARE(historyFiles(), names);
        for (int i = 0; i < names.size(); ++i) {
            QByteArray expected = before.value(names.at(i));
            if (i == names.size() - 1)
                expected += '\n'; // the empty piece after the bundle's final line feed
            QCOMPARE(readFile(QDir(ChatHistory::accountDirectory()).filePath(names.at(i))), expected);
        }
        QCOMPARE(texts(ChatHistory::load(QStringLiteral("bob"), 0)), (QStringList{"one", "two"}));
        QCOMPARE(texts(ChatHistory::load(QStringLiteral("carol"), 0)), (QStringList{"ünïcode ✓"}));
    }

    void importReplacesNamedFilesAndIgnoresLinesBeforeFirstHeader()
    {
        const QDir dir(ChatHistory::accountDirectory());
        writeFile(dir.filePath(QStringLiteral("a.jsonl")), "old a\n");
        writeFile(dir.filePath(QStringLiteral("keep.jsonl")), "kept\n");
        QString error;
        // Lines before the first header are dropped, and spaces around the name after "#FILE" are
        // trimmed. The named file is replaced entirely and its last line gains a line feed.
        QVERIFY(ChatHistory::importAll("stray line\n\n#FILE  a.jsonl \nnew a", &error));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("a.jsonl"))), QByteArray("new a\n"));
        // Files the bundle does not name are left as they were.
        QCOMPARE(readFile(dir.filePath(QStringLiteral("keep.jsonl"))), QByteArray("kept\n"));
        QCOMPARE(historyFiles(), (QStringList{"a.jsonl", "keep.jsonl"}));
    }

    void rejectsBadHeaders_data()
    {
        QTest::addColumn<QByteArray>("bundle");
        QTest::newRow("slash") << QByteArray("#FILE ok.jsonl\nfine\n#FILE ../escape.jsonl\nbad\n");
        // Names with either kind of path separator are refused, as are names that are empty after
        // trimming.
        QTest::newRow("backslash") << QByteArray("#FILE ok.jsonl\nfine\n#FILE ..\\escape.jsonl\nbad\n");
        QTest::newRow("nothing after header") << QByteArray("#FILE ok.jsonl\nfine\n#FILE \nbad\n");
        QTest::newRow("only spaces after header") << QByteArray("#FILE ok.jsonl\nfine\n#FILE    \nbad\n");
    }
    void rejectsBadHeaders()
    {
        QFETCH(QByteArray, bundle);
        QString error;
        QVERIFY(!ChatHistory::importAll(bundle, &error));
        // Each row puts ok.jsonl before the bad header. It is still written, which shows files are
        // imported in order and not rolled back.
        QCOMPARE(error, QStringLiteral("Invalid history filename"));
        // Files before the bad header stay; nothing escapes the folder.
        QCOMPARE(historyFiles(), QStringList{QStringLiteral("ok.jsonl")});
        QVERIFY(!QFileInfo::exists(QDir(ChatHistory::accountDirectory()).filePath(QStringLiteral("../escape.jsonl"))));
    }

    void reportsFileErrorWhenTargetCannotBeOpened()
    {
        // A folder with the target's name makes opening the file fail.
        QDir(ChatHistory::accountDirectory()).mkdir(QStringLiteral("blocked.jsonl"));
        QString error;
        QVERIFY(!ChatHistory::importAll("#FILE blocked.jsonl\nline\n", &error));
        QVERIFY(!error.isEmpty());
        // A failed open gets its own message, distinct from the invalid-name one.
        QVERIFY(error != QStringLiteral("Invalid history filename"));
        // Not reached if a check above fails, but init deletes the whole tree before the next test
        // anyway.
        QDir(ChatHistory::accountDirectory()).rmdir(QStringLiteral("blocked.jsonl"));
    }

    void listsConversationsByTheirNewestReadableLine_data()
    {
        QTest::addColumn<int>("lineLength");
        QTest::newRow("short lines") << 20;
        // Longer than the first read from the end of a file.
        QTest::newRow("line longer than the tail read") << 40000;
    }
    void listsConversationsByTheirNewestReadableLine()
    {
        QFETCH(int, lineLength);
        const QDateTime day(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);
        // At 40000 characters, both the Bob and the carol last lines are longer than the first
        // read from the end of a file.
        const QString longText = QString(lineLength, QLatin1Char('x'));
        ChatHistory::append(entry(QStringLiteral("Bob Smith"), QStringLiteral("old"), false, day));
        ChatHistory::append(entry(QStringLiteral("Bob Smith"), longText + QStringLiteral("bob last"), true,
                                  day.addSecs(3600)));
        ChatHistory::append(entry(QStringLiteral("carol"), longText + QStringLiteral("carol last"), false,
                                  day.addSecs(7200)));
        ChatHistory::append(entry(QStringLiteral("dave"), QStringLiteral("dave last"), false, day.addSecs(60)));
        // A cut-off last line (a crash mid-write) leaves the line before it.
        QFile dave(ChatHistory::historyPath(QStringLiteral("dave")));
        QVERIFY(dave.open(QIODevice::Append));
        dave.write("{\"peer\":\"dave\",\"text\":\"cut");
        dave.close();
        // A file with nothing readable is no conversation.
        writeFile(ChatHistory::historyPath(QStringLiteral("empty")), "garbage\n");

        // Conversations are ordered by their newest entry: carol at +2h, Bob Smith at +1h, dave at
        // +1min. Bob's older 12:00 line does not count, and the garbage file is left out.
        const QList<ChatHistoryConversation> listed = ChatHistory::conversations();
        QStringList peers;
        for (const ChatHistoryConversation& conversation : listed)
            peers << conversation.peer;
        // peer is the name as written in the entries, e.g. "Bob Smith", not the normalised key.
        QCOMPARE(peers, (QStringList{"carol", "Bob Smith", "dave"}));
        QVERIFY(listed.at(0).last.text.endsWith(QStringLiteral("carol last")));
        QVERIFY(listed.at(1).last.text.endsWith(QStringLiteral("bob last")));
        QVERIFY(listed.at(1).last.outgoing);
        // QDateTime compares instants, so the local time returned equals this UTC value.
        QCOMPARE(listed.at(1).last.timestamp, day.addSecs(3600));
        QCOMPARE(listed.at(2).last.text, QStringLiteral("dave last"));
    }

    void keepsBookmarksAndFlagsBesideTheHistory()
    {
        const QDateTime day(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);
        ChatHistory::append(entry(QStringLiteral("Bob"), QStringLiteral("same"), false, day));
        ChatHistory::append(entry(QStringLiteral("Bob"), QStringLiteral("same"), true, day));
        ChatHistory::append(entry(QStringLiteral("Bob"), QStringLiteral("other"), false, day.addSecs(1)));
        ChatHistory::append(entry(QStringLiteral("carol"), QStringLiteral("hers"), false, day));
        // The raw bytes are kept so they can be compared after the bookmarks change.
        const QByteArray bobFile = readFile(ChatHistory::historyPath(QStringLiteral("Bob")));

        // Marked by direction as well as time and text; the last change wins.
        ChatHistory::setBookmarked(QStringLiteral("B O B"), ChatHistory::bookmarkKey(day, true, QStringLiteral("same")),
                                   true);
        // "B O B" above normalises to bob. The key includes direction, so only the outgoing "same"
        // line is marked. "other" is marked here and unmarked two calls later.
        ChatHistory::setBookmarked(QStringLiteral("bob"), ChatHistory::bookmarkKey(day.addSecs(1), false,
                                                                                   QStringLiteral("other")),
                                   true);
        ChatHistory::setBookmarked(QStringLiteral("bob"), ChatHistory::bookmarkKey(day.addSecs(1), false,
                                                                                   QStringLiteral("other")),
                                   false);
        QList<bool> marks;
        for (const ChatHistoryEntry& line : ChatHistory::load(QStringLiteral("Bob"), 0))
            marks << line.bookmarked;
        // In file order: the incoming "same", the outgoing "same", then "other".
        QCOMPARE(marks, (QList<bool>{false, true, false}));
        // The history file itself is untouched: older builds read it as before.
        QCOMPARE(readFile(ChatHistory::historyPath(QStringLiteral("Bob"))), bobFile);

        // Bookmarks are gathered across all conversations of the account.
        const QList<ChatHistoryEntry> marked = ChatHistory::bookmarkedEntries();
        QCOMPARE(marked.size(), 1);
        QVERIFY(marked.first().outgoing);
        QVERIFY(marked.first().bookmarked);
        // Search results carry the bookmark flag and keep file order, so the outgoing "same" line
        // comes second.
        const QList<ChatHistoryEntry> found = ChatHistory::search(QStringLiteral("SAME"), 0);
        QCOMPARE(found.size(), 2);
        QCOMPARE(found.at(0).bookmarked, false);
        QCOMPARE(found.at(1).bookmarked, true);

        ChatHistory::setConversationFlags(QStringLiteral("carol"), true, false);
        // The second call replaces both flags, leaving carol unpinned and archived.
        ChatHistory::setConversationFlags(QStringLiteral("carol"), false, true);
        for (const ChatHistoryConversation& conversation : ChatHistory::conversations()) {
            const bool isBob = conversation.peer == QLatin1String("Bob");
            QCOMPARE(conversation.bookmarks, isBob ? 1 : 0);
            QCOMPARE(conversation.pinned, false);
            // Bob has one bookmark and no flags; carol has no bookmarks and is archived.
            QCOMPARE(conversation.archived, !isBob);
        }

        // They travel with an export, and a clear takes them too.
        const QByteArray bundle = ChatHistory::exportAll();
        // The bookmark and flag files travel in the bundle alongside the .jsonl histories.
        QVERIFY(bundle.contains("#FILE bookmarks.ndjson\n"));
        QVERIFY(bundle.contains("#FILE conversations.ndjson\n"));
        ChatHistory::setCurrentAccount(QStringLiteral("Fresh Account"));
        QString error;
        QVERIFY(ChatHistory::importAll(bundle, &error));
        QCOMPARE(ChatHistory::bookmarkedEntries().size(), 1);
        // The count is 2, the two histories. historyFiles then lists every file, and coming back
        // empty shows the sidecar files are gone as well.
        QCOMPARE(ChatHistory::clearAll(), 2);
        QVERIFY(ChatHistory::bookmarkedEntries().isEmpty());
        QVERIFY(historyFiles().isEmpty());
    }

    void exportsToAnOwnerOnlyFileOrSaysWhyNot()
    {
        ChatHistory::append(entry(QStringLiteral("Bob"), QStringLiteral("exported")));
        const QString path = QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
                                 .filePath(QStringLiteral("history-export.jsonl"));
        QFile::remove(path);
        QString error;
        QVERIFY(ChatHistory::exportTo(path, &error));
        // The file holds exactly what exportAll returns.
        QCOMPARE(readFile(path), ChatHistory::exportAll());
        // Masking out the owner read and write bits must leave nothing, so no execute, group or
        // other bit is set.
        QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                              | QFileDevice::WriteUser),
                 QFileDevice::Permissions());
        QFile::remove(path);
        // The parent folder does not exist, so writing fails, and the reason is reported in error.
        QVERIFY(!ChatHistory::exportTo(path + QStringLiteral(".missing/inside.jsonl"), &error));
        QVERIFY(!error.isEmpty());
    }

    void clearsOnlyTheCurrentAccount()
    {
        // Clearing an empty account returns 0.
        QCOMPARE(ChatHistory::clearAll(), 0);
        ChatHistory::append(entry(QStringLiteral("bob"), QStringLiteral("x")));
        ChatHistory::append(entry(QStringLiteral("carol"), QStringLiteral("y")));
        ChatHistory::setCurrentAccount(QStringLiteral("Other"));
        ChatHistory::append(entry(QStringLiteral("bob"), QStringLiteral("z")));
        ChatHistory::setCurrentAccount(QStringLiteral("Tester One"));
        // Only Tester One's two files are counted and removed. A second clear finds nothing, and
        // Other's history still loads afterwards.
        QCOMPARE(ChatHistory::clearAll(), 2);
        QCOMPARE(ChatHistory::clearAll(), 0);
        ChatHistory::setCurrentAccount(QStringLiteral("Other"));
        QCOMPARE(texts(ChatHistory::load(QStringLiteral("bob"), 0)), QStringList{QStringLiteral("z")});
        QCOMPARE(ChatHistory::clearAll(), 1);
    }
};

ORVEL_TEST_MAIN(TestChatHistory)
#include "tst_chathistory.moc"
