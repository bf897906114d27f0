// The idle clock behind auto-away: the program's own input resets it, and a
// desktop without an idle-time service over D-Bus (the test session bus has
// none) leaves it at that without complaint.
#include "app/idleclock.h"
#include "support/testenvironment.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

class TestIdleClock : public QObject
{
    Q_OBJECT

private slots:
    void programInputResetsTheClockWithoutADesktopService()
    {
        InputIdleClock clock;
        QSignalSpy resumed(&clock, &InputIdleClock::inputResumed);
        clock.refreshDesktopIdle();
        QLineEdit field;
        field.show();
        QTest::qWait(2100);
        QVERIFY(clock.idleSeconds() >= 2);
        QVERIFY(resumed.isEmpty());

        QTest::keyClick(&field, Qt::Key_A);
        QCOMPARE(clock.idleSeconds(), 0);
        QCOMPARE(resumed.size(), 1);
        // Input right after input is no return from idleness.
        QTest::keyClick(&field, Qt::Key_B);
        QCOMPARE(resumed.size(), 1);
        clock.refreshDesktopIdle();
        QTest::qWait(200);
        QCOMPARE(clock.idleSeconds(), 0);
    }
};

ORVEL_TEST_MAIN(TestIdleClock)
#include "tst_idleclock.moc"
