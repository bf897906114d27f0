/*
 * Tests the protocol event log, first as a bare OscarEventLog fed explicit times, then through an
 * OscarClient that cuts SNACs out of a received byte stream. The direct tests check several
 * things: the SNAC name table, the line shape "yyyy-MM-dd hh:mm:ss.zzz  [CATEGORY]  text" in local
 * time, a new second or an earlier time getting its own stamp, and oldest-first replacement once
 * the ring is full. The client tests force the Online phase, feed framed SNACs, and compare the RX
 * and stage lines, their stamps, the 1000-line bound and the eventLogged signals. Each helper
 * strips or builds the parts of lines the checks compare.
 */
#include "oscar/oscarclient.h"
#include "oscar/oscareventlog.h"
#include "oscar/snacs.h"
#include "support/oscarclienttestaccess.h"
#include "support/testenvironment.h"

#include <QtTest>

// The protocol event log: its lines, their order, and the bound of the ring,
// first on the log itself with times it is given, then through a client that
// cuts and dispatches SNACs.

namespace {
// A moment given in local wall-clock time, as the lines show it.
qint64 localMsecs(int year, int month, int day, int hour, int minute, int second, int msec)
{
    // QDateTime built from a date and time alone is local time, so the expected strings match the
    // log on any machine's time zone.
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec)).toMSecsSinceEpoch();
}

// The data is dataSize zero bytes, so only its length shows, as the bytes= field of the RX line:
// snacFrame(0x0013, 0x000F, 2) is expected as "bytes=2".
QByteArray snacFrame(quint16 family, quint16 subtype, qsizetype dataSize)
{
    return OscarWire::frame(2, 0x0100, OscarWire::snac(family, subtype, 0, QByteArray(dataSize, '\0')));
}

// The text after "time  [category]  " of every line, with its category;
// fails the test on a line of another shape.
QStringList withoutTimes(const QStringList& lines)
{
    // Static, so the pattern is compiled once; group 1 starts at the bracket, dropping the stamp
    // and its two spaces: "2025-01-02 03:04:05.000  [STAGE]  x" gives "[STAGE]  x".
    static const QRegularExpression shape(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  (\\[[A-Z]+\\]  .*)$"));
    QStringList rest;
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = shape.match(line);
        if (!match.hasMatch()) {
            qWarning("line of another shape: %s", qPrintable(line));
            // qWarning alone does not fail a test; the empty list makes the caller's QCOMPARE
            // against a non-empty expectation fail instead.
            return {};
        }
        rest.append(match.captured(1));
    }
    return rest;
}

QDateTime stampOf(const QString& line)
{
    // The stamp is the first 23 characters (10 for the date, 1 space, 12 for the time), read back
    // as local time so it compares with currentDateTime.
    return QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

// Every feedbag status SNAC the client receives is followed by this stage line from its handler,
// as the expected lists below rely on.
const QString FeedbagStatusStage = QStringLiteral("[STAGE]  SSI: feedbag status received");

QString feedbagStatusLine(int bytes)
{
    return QStringLiteral("[RX]  SNAC family=0x0013 subtype=0x000f bytes=%1 (buddy list: not modified)").arg(bytes);
}
} // namespace

class TestOscarEventLog : public QObject
{
    Q_OBJECT

private slots:
    // The switch is set on the class, not on one log, so it covers every client the tests create;
    // init runs before each test function.
    void init() { OscarClient::setEventLogEnabled(true); }

    void namesKnownSnacsOnly_data()
    {
        QTest::addColumn<SnacId>("snac");
        QTest::addColumn<QString>("label");
        // The first and last names in (family, subtype) order, and the gaps
        // before, between and after them.
        QTest::newRow("lowest") << SnacId{0x0001, 0x0001} << QStringLiteral("service: error");
        QTest::newRow("highest") << SnacId{0x0017, 0x0007} << QStringLiteral("authorization: key");
        QTest::newRow("middle") << SnacId{0x0004, 0x0007} << QStringLiteral("ICBM: incoming message");
        QTest::newRow("same subtype, other family") << SnacId{0x0013, 0x0007}
                                                     << QStringLiteral("buddy list: activate");
        QTest::newRow("below all") << SnacId{0x0000, 0x0000} << QString();
        QTest::newRow("gap between subtypes") << SnacId{0x0001, 0x0009} << QString();
        QTest::newRow("unknown family") << SnacId{0x0005, 0x0001} << QString();
        QTest::newRow("above all") << SnacId{0xFFFF, 0xFFFF} << QString();
    }

    void namesKnownSnacsOnly()
    {
        QFETCH(SnacId, snac);
        QFETCH(QString, label);
        // Wrapping in QString compares text, so an unknown SNAC must give an empty label to match
        // the null QString rows.
        QCOMPARE(QString(snacLabel(snac)), label);
    }

    void formatsOneLinePerEvent_data()
    {
        QTest::addColumn<qint64>("msecs");
        QTest::addColumn<QString>("category");
        QTest::addColumn<bool>("snac");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("family");
        QTest::addColumn<int>("subtype");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("line");

        // The last millisecond of a leap day checks that .999 is printed as is and not carried
        // into the next day.
        const qint64 leapNight = localMsecs(2024, 2, 29, 23, 59, 59, 999);
        QTest::newRow("stage") << leapNight << QStringLiteral("STAGE") << false
                               << QStringLiteral("SSI: feedbag status received") << 0 << 0 << qint64(0)
                               << QStringLiteral("2024-02-29 23:59:59.999  [STAGE]  SSI: feedbag status received");
        // Even with no text the line keeps the two spaces after the category.
        QTest::newRow("empty text") << localMsecs(2025, 1, 2, 3, 4, 5, 0) << QStringLiteral("SESSION") << false
                                    << QString() << 0 << 0 << qint64(0)
                                    << QStringLiteral("2025-01-02 03:04:05.000  [SESSION]  ");
        QTest::newRow("named snac") << localMsecs(2025, 12, 31, 12, 0, 0, 7) << QStringLiteral("TX") << true
                                    << QString() << 0x0004 << 0x0006 << qint64(1234)
                                    << QStringLiteral("2025-12-31 12:00:00.007  [TX]  SNAC family=0x0004 "
                                                      "subtype=0x0006 bytes=1234 (ICBM: send message)");
        // An unnamed SNAC ends after bytes= with no parenthesis; hex is four lowercase digits,
        // zero-padded, so 0xef prints as 0x00ef.
        QTest::newRow("unnamed snac") << localMsecs(2025, 6, 1, 8, 30, 15, 45) << QStringLiteral("RX") << true
                                      << QString() << 0xabcd << 0x00ef << qint64(0)
                                      << QStringLiteral("2025-06-01 08:30:15.045  [RX]  SNAC family=0xabcd "
                                                        "subtype=0x00ef bytes=0");
        // 450 ms prints as .450 while 45 ms above prints as .045, so the three digits are padded
        // on the left.
        QTest::newRow("largest frame") << localMsecs(2025, 6, 1, 8, 30, 15, 450) << QStringLiteral("RX") << true
                                       << QString() << 0x0013 << 0x0006 << qint64(65535)
                                       << QStringLiteral("2025-06-01 08:30:15.450  [RX]  SNAC family=0x0013 "
                                                         "subtype=0x0006 bytes=65535 (buddy list: items)");
    }

    void formatsOneLinePerEvent()
    {
        QFETCH(qint64, msecs);
        QFETCH(QString, category);
        QFETCH(bool, snac);
        QFETCH(QString, text);
        QFETCH(int, family);
        QFETCH(int, subtype);
        QFETCH(qint64, bytes);
        QFETCH(QString, line);

        // One event into a ring of 3 stays below the bound, so lines() holds exactly that one line
        // and lastLine() repeats it.
        OscarEventLog log(3);
        if (snac)
            log.appendSnac(msecs, category, quint16(family), quint16(subtype), bytes);
        else
            log.appendText(msecs, category, text);
        QCOMPARE(log.lines(), QStringList{line});
        QCOMPARE(log.lastLine(), line);
    }

    // The seconds of a line are made once for a run of lines in the same
    // second; a line of another second, later or earlier (the clock was set
    // back), gets its own.
    void stampsEachLineWithItsOwnTime()
    {
        OscarEventLog log(10);
        const qint64 base = localMsecs(2025, 3, 4, 10, 0, 0, 0);
        // Traced: 998 and 999 fall in second :00, 1000 crosses into :01, 59999 is :59.999, 60000
        // rolls the minute to 10:01:00.000, and 500 goes back to :00.500.
        for (const qint64 offset : {998, 999, 1000, 1001, 59999, 60000, 500})
            log.appendText(base + offset, QStringLiteral("STAGE"), QString::number(offset));
        const QStringList expected{
            QStringLiteral("2025-03-04 10:00:00.998  [STAGE]  998"),
            QStringLiteral("2025-03-04 10:00:00.999  [STAGE]  999"),
            QStringLiteral("2025-03-04 10:00:01.000  [STAGE]  1000"),
            QStringLiteral("2025-03-04 10:00:01.001  [STAGE]  1001"),
            QStringLiteral("2025-03-04 10:00:59.999  [STAGE]  59999"),
            QStringLiteral("2025-03-04 10:01:00.000  [STAGE]  60000"),
            QStringLiteral("2025-03-04 10:00:00.500  [STAGE]  500"),
        };
        QCOMPARE(log.lines(), expected);
    }

    // Full, each event replaces the oldest, whatever kind either is.
    void dropsTheOldestWhenFull()
    {
        // A capacity of 3 with five appends drops the first two; before any append the log is
        // empty and lastLine() is an empty string.
        OscarEventLog log(3);
        const qint64 at = localMsecs(2025, 3, 4, 10, 0, 0, 0);
        QVERIFY(log.isEmpty());
        QCOMPARE(log.lastLine(), QString());
        log.appendText(at, QStringLiteral("STAGE"), QStringLiteral("one"));
        log.appendSnac(at + 1, QStringLiteral("RX"), 0x0001, 0x0003, 10);
        log.appendText(at + 2, QStringLiteral("ERROR"), QStringLiteral("three"));
        QCOMPARE(log.size(), 3);
        log.appendSnac(at + 3, QStringLiteral("TX"), 0x0001, 0x0002, 20);
        log.appendText(at + 4, QStringLiteral("SESSION"), QStringLiteral("five"));
        // Size stays 3 after the fourth and fifth appends, while the text and SNAC slots were
        // overwritten by events of the other kind.
        QCOMPARE(log.size(), 3);
        const QStringList expected{
            QStringLiteral("2025-03-04 10:00:00.002  [ERROR]  three"),
            QStringLiteral("2025-03-04 10:00:00.003  [TX]  SNAC family=0x0001 subtype=0x0002 bytes=20 "
                           "(service: client ready)"),
            QStringLiteral("2025-03-04 10:00:00.004  [SESSION]  five"),
        };
        QCOMPARE(log.lines(), expected);
        QCOMPARE(log.lastLine(), expected.last());

        // After clear() the next append is the only line, so nothing of the earlier ring shows
        // again.
        log.clear();
        QVERIFY(log.isEmpty());
        QCOMPARE(log.lines(), QStringList());
        log.appendText(at + 5, QStringLiteral("STAGE"), QStringLiteral("six"));
        QCOMPARE(log.lines(), QStringList{QStringLiteral("2025-03-04 10:00:00.005  [STAGE]  six")});
    }

    // A received SNAC is one RX line, and the stage its handler sets the next
    // line; times are when each happened, in order.
    void logsDispatchedSnacsInOrder()
    {
        OscarClient client;
        // Forcing Online skips the sign-on, so receive() dispatches the SNACs as in a live
        // session.
        OscarClientTestAccess::setPhase(client, OscarClient::Phase::Online);
        // The stamps must lie between these two readings and never decrease, which checks they are
        // taken as each event happens.
        const QDateTime before = QDateTime::currentDateTime();
        QByteArray stream = snacFrame(0x0013, 0x000F, 2);
        // Family 0x0042 has no name and its handler adds no stage line, so it yields the bare RX
        // line only.
        stream += snacFrame(0x0042, 0x0001, 5);
        stream += snacFrame(0x0013, 0x000F, 0);
        OscarClientTestAccess::receive(client, stream);
        const QDateTime after = QDateTime::currentDateTime();

        const QStringList log = client.eventLog();
        const QStringList expected{
            feedbagStatusLine(2),
            FeedbagStatusStage,
            QStringLiteral("[RX]  SNAC family=0x0042 subtype=0x0001 bytes=5"),
            feedbagStatusLine(0),
            FeedbagStatusStage,
        };
        QCOMPARE(withoutTimes(log), expected);
        QDateTime previous = before;
        for (const QString& line : log) {
            const QDateTime stamp = stampOf(line);
            QVERIFY2(stamp >= previous && stamp <= after, qPrintable(line));
            previous = stamp;
        }
    }

    // The 1000 newest lines stay, oldest first, over a run of SNACs and stage
    // lines whose kinds do not line up with the slots they replace.
    void keepsTheNewestThousandLinesOfARun()
    {
        OscarClient client;
        OscarClientTestAccess::setPhase(client, OscarClient::Phase::Online);
        // The spy counts every eventLogged emission, including the lines later pushed out of the
        // ring.
        QSignalSpy logged(&client, &OscarClient::eventLogged);
        QStringList all;
        QByteArray stream;
        // 600 feedbag SNACs give two lines each and the single 0x0042 SNAC one, 1201 events, so
        // the first 201 fall out of a 1000-line ring; the odd line shifts each later pair across
        // the slots it replaces.
        for (int i = 1; i <= 300; ++i) {
            stream += snacFrame(0x0013, 0x000F, i);
            all << feedbagStatusLine(i) << FeedbagStatusStage;
        }
        stream += snacFrame(0x0042, 0x0001, 7);
        all << QStringLiteral("[RX]  SNAC family=0x0042 subtype=0x0001 bytes=7");
        for (int i = 301; i <= 600; ++i) {
            stream += snacFrame(0x0013, 0x000F, i);
            all << feedbagStatusLine(i) << FeedbagStatusStage;
        }
        OscarClientTestAccess::receive(client, stream);

        QCOMPARE(all.size(), 1201);
        const QStringList log = client.eventLog();
        QCOMPARE(log.size(), OscarClient::EventLogLimit);
        QCOMPARE(withoutTimes(log), all.mid(201));
        // Every event was announced with its own line as it happened.
        QCOMPARE(logged.count(), 1201);
        // The last signal carries the whole last kept line, stamp included.
        QCOMPARE(logged.at(1200).at(0).toString(), log.last());
        // Signal 201 is the oldest line still kept, and signal 0 one already dropped; both were
        // announced with their own text.
        QCOMPARE(withoutTimes({logged.at(201).at(0).toString()}), QStringList{all.at(201)});
        QCOMPARE(withoutTimes({logged.at(0).at(0).toString()}), QStringList{all.first()});
    }
};

ORVEL_TEST_MAIN(TestOscarEventLog)
#include "tst_oscareventlog.moc"
