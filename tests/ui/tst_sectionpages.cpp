/*
 * Exercises the dashboard, info and profile pages, window sizing and the splash window by reading
 * back what they show. Widgets are found by button text or label object name through two small
 * helpers, and clicks are counted with QSignalSpy. Each page test sets state through the page's
 * setters and then compares the exact label text, so any change to wording, separators or line
 * breaks on those pages must be matched here. The size, opacity and picture-area tests call static
 * functions directly and need no window.
 */
#include "oscar/oscartypes.h"
#include "support/testenvironment.h"
#include "ui/dashboardpage.h"
#include "ui/infopage.h"
#include "ui/profilepage.h"
#include "ui/splashwindow.h"
#include "ui/windowfit.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

namespace {

// Returns the first push button whose text matches exactly, or null when none does; tests rely on
// button captions being unique on a page.
QPushButton* button(QWidget& page, const QString& text)
{
    for (QPushButton* b : page.findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Looks a label up by its object name, so these tests depend on those names rather than on layout
// order.
QString value(QWidget& page, const char* name)
{
    return page.findChild<QLabel*>(QLatin1String(name))->text();
}

} // namespace

class TestSectionPages : public QObject
{
    Q_OBJECT
private slots:
    void dashboardShowsCountersAndConnection()
    {
        DashboardPage page;
        // A fresh page reports itself disconnected before any connection state is given.
        QCOMPARE(value(page, "connectionStatus"), QStringLiteral("Disconnected"));
        page.setStats(12, 3, 2);
        // The counter labels are picked out by their large font style, and the expected list
        // matches the order in which findChildren returns them against the order of the setStats
        // arguments.
        QStringList numbers;
        for (QLabel* label : page.findChildren<QLabel*>())
            if (label->styleSheet().startsWith(QLatin1String("font-size:24px")))
                numbers << label->text();
        QCOMPARE(numbers, (QStringList{"12", "3", "2"}));
        page.setConnection(QStringLiteral("Good"), QStringLiteral("ONLINE: Session ready"), 0);
        // The connection line joins status and detail with a bullet, then puts the reconnect count
        // on its own line.
        QCOMPARE(value(page, "connectionStatus"), QStringLiteral("Good • ONLINE: Session ready\nReconnects: 0"));
        QSignalSpy reconnect(&page, &DashboardPage::reconnectRequested);
        button(page, QStringLiteral("Reconnect Now"))->click();
        QCOMPARE(reconnect.size(), 1);
    }

    void infoShowsAccountAndConnection()
    {
        InfoPage page;
        // Before any setter runs, the page shows placeholders; the capabilities value is fixed and
        // does not come from a setter.
        QCOMPARE(value(page, "screenNameValue"), QStringLiteral("Not signed in"));
        QCOMPARE(value(page, "connectionValue"), QStringLiteral("Disconnected • Disconnected"));
        QCOMPARE(value(page, "capabilitiesValue"), QStringLiteral("10"));
        page.setAccount(QStringLiteral("Ann"));
        page.setStatus(QStringLiteral("Available"), QString());
        page.setBuddyCounts(40, 7);
        page.setStoredMessages(1234);
        page.setConnection(QStringLiteral("ONLINE"), true);
        QCOMPARE(value(page, "screenNameValue"), QStringLiteral("Ann"));
        QCOMPARE(value(page, "statusValue"), QStringLiteral("Available"));
        // An empty status message is shown as a dash rather than as a blank label.
        QCOMPARE(value(page, "statusMessageValue"), QStringLiteral("—"));
        QCOMPARE(value(page, "buddiesValue"), QStringLiteral("40"));
        QCOMPARE(value(page, "onlineBuddiesValue"), QStringLiteral("7"));
        QCOMPARE(value(page, "storedMessagesValue"), QStringLiteral("1234"));
        QCOMPARE(value(page, "connectionValue"), QStringLiteral("Connected • ONLINE"));
        page.setStatus(QStringLiteral("Away"), QStringLiteral("lunch"));
        QCOMPARE(value(page, "statusMessageValue"), QStringLiteral("lunch"));
        // Clearing the account brings back the not-signed-in placeholder instead of an empty name.
        page.setAccount(QString());
        QCOMPARE(value(page, "screenNameValue"), QStringLiteral("Not signed in"));
    }

    void profileShowsDetailsAndActsOnlyOnceSet()
    {
        ProfilePage page;
        QSignalSpy message(&page, &ProfilePage::messageRequested);
        QSignalSpy warn(&page, &ProfilePage::warnRequested);
        QSignalSpy back(&page, &ProfilePage::backRequested);
        // Before a profile is set, Message and Warn must emit nothing, while the back arrow works
        // at any time.
        button(page, QStringLiteral("Message"))->click();
        button(page, QStringLiteral("Warn"))->click();
        button(page, QStringLiteral("←"))->click();
        QCOMPARE(message.size() + warn.size(), 0);
        QCOMPARE(back.size(), 1);
        QCOMPARE(value(page, "title"), QStringLiteral("Profile"));

        BuddyProfile p;
        p.screenName = QStringLiteral("Ann Lee");
        p.away = true;
        p.idleMinutes = 7;
        p.warningLevel = 15;
        p.memberSince = 1700000000;
        p.sessionLength = 3600;
        p.capabilities = {QStringLiteral("AAA"), QStringLiteral("BBB")};
        page.setProfile(p);
        QCOMPARE(value(page, "title"), QStringLiteral("Ann Lee"));
        // Traced from the fields above: away gives "Status: Away", idle 7 gives "Idle: 7 minutes",
        // and memberSince and sessionLength are printed as raw numbers; the unset profile and away
        // texts each show a dash.
        QCOMPARE(value(page, "details"),
                 QStringLiteral("Screen Name: Ann Lee\nStatus: Away\nIdle: 7 minutes\nWarning Level: 15\n"
                                "Member Since: 1700000000\nSession Length: 3600 seconds\n\nProfile\n—\n\nAway\n—\n\n"
                                "Capabilities\nAAA\nBBB"));
        button(page, QStringLiteral("Message"))->click();
        button(page, QStringLiteral("Warn"))->click();
        // Both actions carry the screen name of the profile that is currently shown.
        QCOMPARE(message.takeFirst().at(0).toString(), QStringLiteral("Ann Lee"));
        QCOMPARE(warn.takeFirst().at(0).toString(), QStringLiteral("Ann Lee"));

        p.away = false;
        // A "%2" in the profile must come out unchanged, so profile text is never treated as a
        // placeholder while the details are built.
        p.profile = QStringLiteral("Hello %2");
        p.awayMessage = QStringLiteral("out");
        page.setProfile(p);
        QVERIFY(value(page, "details").contains(QStringLiteral("Status: Online\n")));
        QVERIFY(value(page, "details").contains(QStringLiteral("\n\nProfile\nHello %2\n\nAway\nout\n\n")));
    }

    void windowsShrinkToSmallScreensButNeverGrow_data()
    {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QSize>("expected");
        // The expected sizes keep the 430 by 650 shape. For the short screen, 600 × 0.96 = 576
        // high and 430 × 576 / 650 ≈ 381 wide; for the narrow one, 400 × 0.96 = 384 wide and 650 ×
        // 384 / 430 ≈ 580 high. No screen makes the window larger than 430 by 650, and the tiny
        // case stays at 1 by 1.
        QTest::newRow("large screen") << QSize(1920, 1040) << QSize(430, 650);
        QTest::newRow("exactly enough") << QSize(448, 678) << QSize(430, 650);
        QTest::newRow("short screen") << QSize(1366, 600) << QSize(381, 576);
        QTest::newRow("narrow screen") << QSize(400, 1000) << QSize(384, 580);
        QTest::newRow("tiny") << QSize(1, 1) << QSize(1, 1);
    }
    void windowsShrinkToSmallScreensButNeverGrow()
    {
        QFETCH(QSize, available);
        QFETCH(QSize, expected);
        QCOMPARE(WindowFit::fittedSize(available), expected);
    }

    void splashFadesFromThreeToFiveSeconds_data()
    {
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<double>("opacity");
        // Opacity holds at 1 until 3000 ms, falls linearly to 0 at 5000 ms (4000 ms gives 0.5),
        // and stays at 0 afterwards.
        QTest::newRow("start") << qint64(0) << 1.0;
        QTest::newRow("fade start") << qint64(3000) << 1.0;
        QTest::newRow("halfway") << qint64(4000) << 0.5;
        QTest::newRow("end") << qint64(5000) << 0.0;
        QTest::newRow("after") << qint64(6000) << 0.0;
    }
    void splashFadesFromThreeToFiveSeconds()
    {
        QFETCH(qint64, elapsed);
        QFETCH(double, opacity);
        QCOMPARE(SplashWindow::opacityAt(elapsed), opacity);
    }

    void splashCentresPictureInSeventyTwoPercent()
    {
        // The picture is scaled to fit 72% of the window and is centred. For 1000 by 1000 with a
        // 200 by 100 picture, it is 720 wide and 360 high at (140, 320); for 1280 by 720, 72% of
        // 720 is about 518, giving (381, 101).
        QCOMPARE(SplashWindow::pictureRect(QSize(1000, 1000), QSize(200, 100)), QRect(140, 320, 720, 360));
        QCOMPARE(SplashWindow::pictureRect(QSize(1280, 720), QSize(100, 100)), QRect(381, 101, 518, 518));
    }

    void splashFinishesOnceAndCloses()
    {
        SplashWindow splash;
        // Checked before show: the window is a translucent splash and already has a nonzero size.
        QVERIFY(splash.windowFlags() & Qt::SplashScreen);
        QVERIFY(splash.testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(splash.width() > 0);
        splash.show();
        QSignalSpy finished(&splash, &SplashWindow::finished);
        // The 7000 ms limit leaves room beyond the 5000 ms fade for the finished signal.
        QVERIFY(finished.wait(7000));
        QVERIFY(!splash.isVisible());
        // The short extra wait lets a second finished emission show up in the count if one were
        // sent.
        QTest::qWait(100);
        QCOMPARE(finished.size(), 1);
    }
};

ORVEL_TEST_MAIN(TestSectionPages)
#include "tst_sectionpages.moc"
