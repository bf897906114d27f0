// The rate classes of an OSCAR connection as pure arithmetic: parsing the
// server's announcement in both layouts, the moving average, how long a SNAC
// must wait, and rate changes.

#include "oscar/oscarcodec.h"
#include "oscar/rateclasses.h"
#include "support/testenvironment.h"

#include <QTest>

namespace {
struct Params
{
    quint16 id = 1;
    quint32 window = 10;
    quint32 clear = 3000;
    quint32 alert = 2000;
    quint32 limit = 1500;
    quint32 disconnect = 800;
    quint32 current = 4000;
    quint32 max = 6000;
    quint32 lastTime = 0;
    quint8 state = 0;
};

void writeClass(OscarWriter& writer, const Params& p, bool withState)
{
    writer.u16(p.id).u32(p.window).u32(p.clear).u32(p.alert).u32(p.limit).u32(p.disconnect).u32(p.current).u32(
        p.max);
    if (withState)
        writer.u32(p.lastTime).u8(p.state);
}

// Two classes: 1 holds messages and profile queries, 2 holds typing.
QByteArray announcement(bool withState, Params first = {}, Params second = {})
{
    second.id = 2;
    OscarWriter writer;
    writer.u16(2);
    writeClass(writer, first, withState);
    writeClass(writer, second, withState);
    writer.u16(1).u16(2).u16(0x0004).u16(0x0006).u16(0x0002).u16(0x0015);
    writer.u16(2).u16(1).u16(0x0004).u16(0x0014);
    return writer.data();
}

QByteArray change(quint16 code, const Params& p, bool withState)
{
    OscarWriter writer;
    writer.u16(code);
    writeClass(writer, p, withState);
    return writer.data();
}

RateClass rateClass(quint32 window, quint32 current, quint32 max)
{
    RateClass result;
    result.window = window;
    result.currentLevel = current;
    result.maxLevel = max;
    return result;
}
}

class TestRateClasses : public QObject
{
    Q_OBJECT

private slots:
    void parsesBothLayouts_data()
    {
        QTest::addColumn<bool>("withState");
        QTest::newRow("newer servers: last time and state") << true;
        QTest::newRow("older servers") << false;
    }
    void parsesBothLayouts()
    {
        QFETCH(bool, withState);
        RateClasses rates;
        QVERIFY(rates.load(announcement(withState), 0));
        QCOMPARE(rates.classes().size(), 2);
        QCOMPARE(rates.classes().at(0).alertLevel, quint32(2000));
        QCOMPARE(rates.classes().at(1).id, quint16(2));
        QCOMPARE(rates.classOf(0x0004, 0x0006), quint16(1));
        QCOMPARE(rates.classOf(0x0002, 0x0015), quint16(1));
        QCOMPARE(rates.classOf(0x0004, 0x0014), quint16(2));
        QCOMPARE(rates.classOf(0x0013, 0x0008), quint16(0));
        QCOMPARE(rates.acknowledgement().toHex(), QByteArray("00010002"));
    }

    // What the fake server and deployed ones send when no pair is limited.
    void parsesAClassWithoutPairs()
    {
        OscarWriter writer;
        writer.u16(1);
        writeClass(writer, {}, true);
        writer.u16(1).u16(0);
        RateClasses rates;
        QVERIFY(rates.load(writer.data(), 0));
        QCOMPARE(rates.classes().size(), 1);
        QCOMPARE(rates.delayFor(0x0004, 0x0006, 0), 0);
    }

    void refusesCutOrInconsistentData_data()
    {
        QTest::addColumn<QByteArray>("data");
        const QByteArray whole = announcement(true);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("cut in a class") << whole.left(20);
        QTest::newRow("cut in the pairs") << whole.left(whole.size() - 2);
        QTest::newRow("trailing bytes") << whole + QByteArray::fromHex("00");
        OscarWriter unknown;
        unknown.u16(1);
        writeClass(unknown, {}, true);
        unknown.u16(7).u16(0);
        QTest::newRow("pairs of an unknown class") << unknown.data();
    }
    void refusesCutOrInconsistentData()
    {
        QFETCH(QByteArray, data);
        RateClasses rates;
        QVERIFY(rates.load(announcement(true), 0));
        QVERIFY(!rates.load(data, 0));
        // What was there stays.
        QCOMPARE(rates.classes().size(), 2);
    }

    void movingAverage_data()
    {
        QTest::addColumn<quint32>("window");
        QTest::addColumn<quint32>("current");
        QTest::addColumn<quint32>("max");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<quint32>("expected");
        QTest::newRow("at once") << 10u << 4000u << 6000u << qint64(0) << 3600u;
        QTest::newRow("steady") << 10u << 4000u << 6000u << qint64(4000) << 4000u;
        QTest::newRow("capped at max") << 10u << 5900u << 6000u << qint64(60000) << 6000u;
        QTest::newRow("window of one") << 1u << 4000u << 6000u << qint64(120) << 120u;
        QTest::newRow("rounds down") << 3u << 100u << 6000u << qint64(1) << 67u;
    }
    void movingAverage()
    {
        QFETCH(quint32, window);
        QFETCH(quint32, current);
        QFETCH(quint32, max);
        QFETCH(qint64, elapsed);
        QFETCH(quint32, expected);
        QCOMPARE(RateClasses::nextLevel(rateClass(window, current, max), elapsed), expected);
    }

    // The wait is the least that keeps the class at or over alert: one ms
    // less would take it under.
    void waitKeepsTheClassOverAlert_data()
    {
        QTest::addColumn<quint32>("current");
        QTest::addColumn<qint64>("sinceLast");
        QTest::addColumn<qint64>("expected");
        // (current × 9 + e) / 10 >= 2000  <=>  e >= 20000 − 9 × current
        QTest::newRow("plenty of room") << 4000u << qint64(0) << qint64(0);
        QTest::newRow("just at the edge") << 2223u << qint64(0) << qint64(0);
        QTest::newRow("must wait") << 2100u << qint64(0) << qint64(1100);
        QTest::newRow("partly waited") << 2100u << qint64(600) << qint64(500);
        QTest::newRow("at alert") << 2000u << qint64(0) << qint64(2000);
    }
    void waitKeepsTheClassOverAlert()
    {
        QFETCH(quint32, current);
        QFETCH(qint64, sinceLast);
        QFETCH(qint64, expected);
        Params p;
        p.current = current;
        RateClasses rates;
        QVERIFY(rates.load(announcement(false, p), 1000));
        const qint64 at = 1000 + sinceLast;
        QCOMPARE(rates.delayFor(0x0004, 0x0006, at), expected);
        const RateClass before = rates.classes().at(0);
        QVERIFY(RateClasses::nextLevel(before, sinceLast + expected) >= 2000);
        if (expected > 0)
            QVERIFY(RateClasses::nextLevel(before, sinceLast + expected - 1) < 2000);
        // Another class and an unlisted pair are not held.
        QCOMPARE(rates.delayFor(0x0004, 0x0014, at), 0);
        QCOMPARE(rates.delayFor(0x0013, 0x0008, at), 0);
    }

    // A burst at once drains the level by a tenth each; the sends are
    // counted from the time they went.
    void recordedSendsLowerTheLevel()
    {
        RateClasses rates;
        QVERIFY(rates.load(announcement(false), 0));
        for (int i = 0; i < 3; ++i)
            rates.recordSend(0x0004, 0x0006, 0);
        QCOMPARE(rates.classes().at(0).currentLevel, quint32(2916)); // 4000 → 3600 → 3240 → 2916
        QCOMPARE(rates.classes().at(1).currentLevel, quint32(4000));
        QCOMPARE(rates.delayFor(0x0004, 0x0006, 0), 0); // 2624 still over alert
        rates.recordSend(0x0004, 0x0006, 0);
        rates.recordSend(0x0004, 0x0006, 0);
        rates.recordSend(0x0004, 0x0006, 0); // 2624 → 2361 → 2124
        QCOMPARE(rates.classes().at(0).currentLevel, quint32(2124));
        QCOMPARE(rates.delayFor(0x0004, 0x0006, 0), 20000 - 9 * 2124);
    }

    // The newer layout's last time says how long ago the class last sent.
    void lastTimeCountsAsWaited()
    {
        Params p;
        p.current = 2100;
        p.lastTime = 700;
        RateClasses rates;
        QVERIFY(rates.load(announcement(true, p), 5000));
        QCOMPARE(rates.delayFor(0x0004, 0x0006, 5000), 1100 - 700);
    }

    // A change takes the class's new parameters at once; limited holds the
    // class until clear (or its level is back over clear).
    void rateChanges_data()
    {
        QTest::addColumn<bool>("withState");
        QTest::newRow("newer") << true;
        QTest::newRow("older") << false;
    }
    void rateChanges()
    {
        QFETCH(bool, withState);
        RateClasses rates;
        QVERIFY(rates.load(announcement(withState), 0));

        Params warned;
        warned.current = 2050;
        QVERIFY(rates.applyChange(change(RateClasses::Warning, warned, withState), 100));
        QCOMPARE(rates.classes().at(0).currentLevel, quint32(2050));
        QVERIFY(!rates.isLimited(1));
        QCOMPARE(rates.delayFor(0x0004, 0x0006, 100), 20000 - 9 * 2050);

        Params limited;
        limited.current = 1400;
        QVERIFY(rates.applyChange(change(RateClasses::Limited, limited, withState), 200));
        QVERIFY(rates.isLimited(1));
        // Over alert is not enough now: the level must be back over clear.
        QCOMPARE(rates.delayFor(0x0004, 0x0006, 200), 30000 - 9 * 1400);
        QCOMPARE(rates.delayFor(0x0004, 0x0014, 200), 0);

        Params cleared;
        cleared.current = 3100;
        QVERIFY(rates.applyChange(change(RateClasses::Cleared, cleared, withState), 300));
        QVERIFY(!rates.isLimited(1));
        QCOMPARE(rates.delayFor(0x0004, 0x0006, 300), 0);

        // A stricter window from the server applies at once.
        Params stricter;
        stricter.current = 3100;
        stricter.alert = 3100;
        QVERIFY(rates.applyChange(change(RateClasses::Changed, stricter, withState), 400));
        QCOMPARE(rates.delayFor(0x0004, 0x0006, 400), 3100);

        Params unknown;
        unknown.id = 9;
        QVERIFY(!rates.applyChange(change(RateClasses::Changed, unknown, withState), 500));
        QVERIFY(!rates.applyChange(change(RateClasses::Changed, stricter, withState).left(20), 500));
    }

    // A limited class that the server never clears is let go once its own
    // level is back over clear, which is when the server would let it through.
    void limitedClassRecoversOverClear()
    {
        RateClasses rates;
        QVERIFY(rates.load(announcement(false), 0));
        Params limited;
        limited.current = 1400;
        QVERIFY(rates.applyChange(change(RateClasses::Limited, limited, false), 0));
        const qint64 wait = rates.delayFor(0x0004, 0x0006, 0);
        rates.recordSend(0x0004, 0x0006, wait);
        QVERIFY(!rates.isLimited(1));
        QVERIFY(rates.classes().at(0).currentLevel >= 3000);
    }
};

ORVEL_TEST_MAIN(TestRateClasses)
#include "tst_rateclasses.moc"
