/*
 * Exercises MainWindow's section navigation, the page stack it hosts, its remembered size and its
 * tray behaviour. highlighted reads which navigation buttons carry the "active" property, and
 * currentPage reads the page shown by the first QStackedWidget found in the window. Each test
 * starts from cleared settings, and Section is registered as a metatype so QSignalSpy can hold
 * sectionChanged arguments. Conversation, profile and room pages join the same stack as the
 * section pages, and the tests check which section button lights up for each and when the page
 * count changes.
 */
#include "support/testenvironment.h"
#include "ui/buddylistwindow.h"
#include "ui/chatswindow.h"
#include "ui/chatwindow.h"
#include "ui/dashboardpage.h"
#include "ui/mainwindow.h"
#include "ui/profilepage.h"
#include "ui/roomchatpage.h"
#include "ui/roomspage.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QToolButton>

namespace {

QList<MainWindow::Section> highlighted(MainWindow& w)
{
    QList<MainWindow::Section> active;
    // The loop assumes the Section values run contiguously from Home to Settings, and it collects
    // each section whose button has the dynamic property "active" set to true.
    for (int s = MainWindow::Home; s <= MainWindow::Settings; ++s)
        if (w.navigationButton(MainWindow::Section(s))->property("active").toBool())
            active << MainWindow::Section(s);
    return active;
}

QWidget* currentPage(MainWindow& w)
{
    return w.findChild<QStackedWidget*>()->currentWidget();
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Without this registration, QSignalSpy could not store a Section argument and
        // value<Section>() could not read it back.
        qRegisterMetaType<MainWindow::Section>();
    }

    void init()
    {
        // Clearing the settings keeps the stored window size and tray choice from leaking between
        // tests.
        QSettings().clear();
    }

    void startsOnBuddies()
    {
        MainWindow w;
        QCOMPARE(w.currentSection(), MainWindow::Buddies);
        QCOMPARE(currentPage(w), static_cast<QWidget*>(w.buddyListPage));
        QCOMPARE(highlighted(w), QList<MainWindow::Section>{MainWindow::Buddies});
        QCOMPARE(w.navigationButton(MainWindow::Settings)->text(), QStringLiteral("⚙\nSettings"));
        QCOMPARE(w.navigationButton(MainWindow::Home)->text(), QStringLiteral("⌂\nHome"));
        QCOMPARE(w.windowTitle(), QStringLiteral("Orvel Dora"));
    }

    void withoutTheDashboardHomeIsGone()
    {
        MainWindow w;
        w.show();
        w.showSection(MainWindow::Home);
        QCOMPARE(currentPage(w), static_cast<QWidget*>(w.dashboardPage));

        // Leaving the page that is no longer offered.
        w.setDashboardEnabled(false);
        QVERIFY(w.navigationButton(MainWindow::Home)->isHidden());
        QCOMPARE(w.currentSection(), MainWindow::Buddies);
        QCOMPARE(currentPage(w), static_cast<QWidget*>(w.buddyListPage));
        QSignalSpy changed(&w, &MainWindow::sectionChanged);
        w.showSection(MainWindow::Home);
        QCOMPARE(currentPage(w), static_cast<QWidget*>(w.buddyListPage));
        QCOMPARE(changed.takeFirst().at(0).value<MainWindow::Section>(), MainWindow::Buddies);

        w.setDashboardEnabled(true);
        QVERIFY(!w.navigationButton(MainWindow::Home)->isHidden());
        w.showSection(MainWindow::Home);
        QCOMPARE(currentPage(w), static_cast<QWidget*>(w.dashboardPage));
    }

    void navigatesAndHighlights_data()
    {
        QTest::addColumn<int>("section");
        QTest::addColumn<QString>("pageName");
        // Each row pairs a section with the object name of its page.
        QTest::newRow("home") << int(MainWindow::Home) << "dashboardPage";
        QTest::newRow("buddies") << int(MainWindow::Buddies) << "buddyWindow";
        QTest::newRow("chats") << int(MainWindow::Chats) << "chatsWindow";
        QTest::newRow("rooms") << int(MainWindow::Rooms) << "roomsPage";
        QTest::newRow("info") << int(MainWindow::Info) << "infoPage";
        QTest::newRow("settings") << int(MainWindow::Settings) << "settingsPage";
    }
    void navigatesAndHighlights()
    {
        QFETCH(int, section);
        QFETCH(QString, pageName);
        MainWindow w;
        QSignalSpy changed(&w, &MainWindow::sectionChanged);
        const auto s = MainWindow::Section(section);
        w.navigationButton(s)->click();
        QCOMPARE(currentPage(w)->objectName(), pageName);
        QCOMPARE(highlighted(w), QList<MainWindow::Section>{s});
        // The current section's button emits again.
        w.navigationButton(s)->click();
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.at(1).at(0).value<MainWindow::Section>(), s);

        // Ctrl with the section's place on the bar reaches it from elsewhere.
        const auto elsewhere = s == MainWindow::Chats ? MainWindow::Rooms : MainWindow::Chats;
        w.showSection(elsewhere);
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // The key is Key_1 offset by the section's integer value, with Ctrl held.
        QTest::keyClick(&w, Qt::Key(Qt::Key_1 + section), Qt::ControlModifier);
        QCOMPARE(currentPage(w)->objectName(), pageName);
        QCOMPARE(highlighted(w), QList<MainWindow::Section>{s});
    }

    void resizesAndRemembersItsSize()
    {
        QSize chosen;
        {
            MainWindow w;
            QVERIFY(w.minimumWidth() < w.width() && w.minimumHeight() < w.height());
            QVERIFY(w.maximumWidth() > w.width());
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            // The chosen size is 170 by 60 pixels over the default. A resize to 50 by 50 is
            // clamped to minimumSize, and the size set last is what the next window opens with.
            chosen = QSize(w.width() + 170, w.height() + 60);
            w.resize(chosen);
            QTRY_COMPARE(w.size(), chosen);
            // Never below a size that still shows every page.
            w.resize(50, 50);
            QTRY_COMPARE(w.size(), w.minimumSize());
            w.resize(chosen);
            QTRY_COMPARE(w.size(), chosen);
        }
        MainWindow next;
        QCOMPARE(next.size(), chosen);
    }

    void hostsConversationsUnderChats()
    {
        MainWindow w;
        w.showSection(MainWindow::Home);
        QSignalSpy changed(&w, &MainWindow::sectionChanged);
        auto* chat = new ChatWindow(QStringLiteral("Ann Lee"));
        auto* composer = chat->findChild<QPlainTextEdit*>(QStringLiteral("composerEdit"));
        QVERIFY(composer);
        QVERIFY(!w.isConversationVisible(chat));
        w.addConversation(chat);
        // Adding the same chat twice leaves the count at 7, so a repeated add is ignored, and
        // adding alone does not change the page.
        w.addConversation(chat);
        QCOMPARE(w.findChild<QStackedWidget*>()->count(), 7);
        QCOMPARE(currentPage(w), static_cast<QWidget*>(w.dashboardPage)); // adding does not switch
        w.showConversation(chat);
        QCOMPARE(w.findChild<QStackedWidget*>()->count(), 7);
        QVERIFY(w.isConversationVisible(chat));
        // Showing the conversation moves focus to its composer, which arrives later and is polled.
        // Chats lights up without any sectionChanged being emitted.
        QTRY_COMPARE(chat->focusWidget(), static_cast<QWidget*>(composer));
        QCOMPARE(highlighted(w), QList<MainWindow::Section>{MainWindow::Chats});
        QCOMPARE(changed.size(), 0);
        QVERIFY(w.isVisible());

        auto* profile = new ProfilePage;
        // The profile page goes on the stack under the Chats highlight and hides the conversation.
        w.showProfile(profile);
        QCOMPARE(currentPage(w), static_cast<QWidget*>(profile));
        QCOMPARE(highlighted(w), QList<MainWindow::Section>{MainWindow::Chats});
        QVERIFY(!w.isConversationVisible(chat));

        auto* room = new RoomChatPage(AimChatRoom{QStringLiteral("lobby"), 4, QStringLiteral("4-0-lobby"), 0});
        w.addRoomConversation(room);
        QCOMPARE(currentPage(w), static_cast<QWidget*>(profile));
        w.showRoomConversation(room);
        // The room page brings the count to 9 and lights Rooms, still without sectionChanged.
        QCOMPARE(w.findChild<QStackedWidget*>()->count(), 9);
        QCOMPARE(currentPage(w), static_cast<QWidget*>(room));
        QCOMPARE(highlighted(w), QList<MainWindow::Section>{MainWindow::Rooms});
        QCOMPARE(changed.size(), 0);

        // A page the core deletes leaves the stack on its own.
        delete room;
        QCOMPARE(w.findChild<QStackedWidget*>()->count(), 8);
        // Each call with nullptr is ignored, so the count stays at 8.
        w.showConversation(nullptr);
        w.addRoomConversation(nullptr);
        w.showRoomConversation(nullptr);
        QVERIFY(!w.isConversationVisible(nullptr));
        w.showProfile(nullptr);
        QCOMPARE(w.findChild<QStackedWidget*>()->count(), 8);
    }

    void closesAndMinimisesNormallyWithoutATray()
    {
        // This test only runs where there is no system tray. Even with minimise-to-tray stored as
        // on, the icon stays hidden, minimising keeps the window visible, and a close event is
        // accepted.
        if (QSystemTrayIcon::isSystemTrayAvailable())
            QSKIP("this platform has a system tray");
        QSettings().setValue(QStringLiteral("window/minimizeToTray"), true);
        MainWindow w;
        QVERIFY(w.minimizeToTrayEnabled());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!w.trayIcon()->isVisible());
        w.showMinimized();
        // The short wait gives the minimise time to take effect before visibility is checked.
        QTest::qWait(20);
        QVERIFY(w.isVisible());
        QCloseEvent close;
        QApplication::sendEvent(&w, &close);
        QVERIFY(close.isAccepted());
    }

    void storesTheTraySetting()
    {
        MainWindow w;
        QVERIFY(!w.minimizeToTrayEnabled());
        w.setMinimizeToTrayEnabled(true);
        QCOMPARE(QSettings().value(QStringLiteral("window/minimizeToTray")).toBool(), true);
        // The icon is shown only where a system tray exists. Each change is written at once, so
        // the next window reads the last value, false.
        QCOMPARE(w.trayIcon()->isVisible(), QSystemTrayIcon::isSystemTrayAvailable());
        w.setMinimizeToTrayEnabled(false);
        QCOMPARE(QSettings().value(QStringLiteral("window/minimizeToTray")).toBool(), false);
        QVERIFY(!w.trayIcon()->isVisible());
        MainWindow next;
        QVERIFY(!next.minimizeToTrayEnabled());
    }

    void openFromTheTrayRestoresTheWindow()
    {
        MainWindow w;
        w.setSignedIn(true);
        QSignalSpy signIn(&w, &MainWindow::signInRequested);
        w.showMinimized();
        w.hide();
        // The window is signed in, so Open shows it again from hidden and minimised without asking
        // for a sign-in.
        w.findChild<QAction*>(QStringLiteral("trayOpen"))->trigger();
        QVERIFY(w.isVisible());
        QVERIFY(!w.isMinimized());
        QCOMPARE(signIn.size(), 0);
    }

    // Without a session the window would show a list nobody is signed in to.
    void openFromTheTrayWithoutASessionAsksForSignIn()
    {
        MainWindow w;
        QVERIFY(!w.signedIn());
        QSignalSpy signIn(&w, &MainWindow::signInRequested);
        // With no session, Open emits signInRequested and leaves the window hidden.
        w.findChild<QAction*>(QStringLiteral("trayOpen"))->trigger();
        QCOMPARE(signIn.size(), 1);
        QVERIFY(!w.isVisible());
    }

    void exitFromTheTrayAlwaysCloses()
    {
        MainWindow w;
        w.setMinimizeToTrayEnabled(true);
        QCOMPARE(w.trayIcon()->toolTip(), QStringLiteral("Orvel Dora"));
        QStringList entries;
        for (QAction* a : w.trayIcon()->contextMenu()->actions())
            entries << a->text();
        // The menu has Open, a separator with empty text, and Exit. Exit hides the icon, and a
        // following close event is accepted even though minimise-to-tray is on.
        QCOMPARE(entries, (QStringList{QStringLiteral("Open Orvel Dora"), QString(), QStringLiteral("Exit Orvel Dora")}));
        w.findChild<QAction*>(QStringLiteral("trayExit"))->trigger();
        QVERIFY(!w.trayIcon()->isVisible());
        QCloseEvent close;
        QApplication::sendEvent(&w, &close);
        QVERIFY(close.isAccepted());
    }
};

ORVEL_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
