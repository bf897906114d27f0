// The sign-in window, the main window's sections and the profile and room
// dialogs, filled with sample data.
#include "screenshots.h"

#include "app/appidentity.h"
#include "oscar/oscartypes.h"
#include "ui/buddylistwindow.h"
#include "ui/chatswindow.h"
#include "ui/dashboardpage.h"
#include "ui/infopage.h"
#include "ui/joinroomdialog.h"
#include "ui/loginwindow.h"
#include "ui/mainwindow.h"
#include "ui/profilepage.h"
#include "ui/roomspage.h"
#include "ui/settingspage.h"
#include "ui/splashwindow.h"

#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>

namespace {

// Eight buddies in the groups Friends, Family and Work; each group has entries with both values of
// the first flag, one entry has a second name and a status text, and Priya K and Mom carry
// non-zero numbers, so the list shows every variant at once.
void sampleBuddies(BuddyListWindow* page)
{
    using Buddy = BuddyListWindow::Buddy;
    page->setAccount(QStringLiteral("Nora Vale"));
    page->setConnectionQuality(QStringLiteral("Good"));
    page->setSynced(true);
    page->setBuddies({
        Buddy{QStringLiteral("Jane Doe"), QString(), QStringLiteral("Friends"), true, false, 0, 0, QString()},
        Buddy{QStringLiteral("marcus88"), QStringLiteral("Marcus"), QStringLiteral("Friends"), true, true, 0, 0,
              QStringLiteral("Out walking the dog, back at six")},
        Buddy{QStringLiteral("Priya K"), QString(), QStringLiteral("Friends"), true, false, 14, 0, QString()},
        Buddy{QStringLiteral("oldpal"), QString(), QStringLiteral("Friends"), false, false, 0, 0, QString()},
        Buddy{QStringLiteral("Mom"), QString(), QStringLiteral("Family"), true, false, 0, 2, QString()},
        Buddy{QStringLiteral("Uncle Ted"), QString(), QStringLiteral("Family"), false, false, 0, 0, QString()},
        Buddy{QStringLiteral("buildbot"), QStringLiteral("Build Bot"), QStringLiteral("Work"), true, false, 0, 0, QString()},
        Buddy{QStringLiteral("Sam Ortiz"), QString(), QStringLiteral("Work"), false, false, 0, 0, QString()},
    });
}

// Four conversations; marcus88's preview is raw HTML, so the shot shows how the list treats markup
// in a preview.
void sampleChats(ChatsWindow* page)
{
    using Conversation = ChatsWindow::Conversation;
    page->upsertConversation(Conversation{QStringLiteral("Jane Doe"), QStringLiteral("Jane Doe"),
                                          QStringLiteral("Sounds great, see you at the harbour at noon!"), false, 3,
                                          false, false});
    page->upsertConversation(Conversation{QStringLiteral("marcus88"), QStringLiteral("marcus88"),
                                          QStringLiteral("<HTML><BODY>did you get the <B>photos</B>?</BODY></HTML>"),
                                          false, 1, false, false});
    page->upsertConversation(Conversation{QStringLiteral("Mom"), QStringLiteral("Mom"),
                                          QStringLiteral("Call me when you land"), false, 0, false, false});
    page->upsertConversation(Conversation{QStringLiteral("Sam Ortiz"), QStringLiteral("Sam Ortiz"),
                                          QStringLiteral("The release notes are in the shared folder."), false, 0,
                                          false, false});
}

// Three rooms with distinct identifiers; Retro Gamers has an empty status and no last message, and
// the action status names it, so both a filled and an empty row appear.
void sampleRooms(RoomsPage* page)
{
    using Room = RoomsPage::Room;
    page->upsertRoom(Room{QStringLiteral("4-0-lobby"), QStringLiteral("Lobby"), QStringLiteral("Connected"), true,
                          true, true, 18, 0, QStringLiteral("maya: anyone up for a game later?")});
    page->upsertRoom(Room{QStringLiteral("4-0-book club"), QStringLiteral("book club"), QStringLiteral("Connected"),
                          false, true, false, 5, 4, QStringLiteral("sam: chapter 7 was wild")});
    page->upsertRoom(Room{QStringLiteral("4-0-retro gamers"), QStringLiteral("Retro Gamers"), QString(), true,
                          true, false, 42, 0, QString()});
    page->setLastActionStatus(QStringLiteral("Joined Retro Gamers"));
}

// The caller owns the returned window; both callers wrap it in std::unique_ptr. Every section is
// filled, so any one of them can be shown.
MainWindow* sampleMainWindow()
{
    AppIdentity::apply();
    auto* window = new MainWindow;
    sampleBuddies(window->buddyListPage);
    sampleChats(window->chatsPage);
    sampleRooms(window->roomsPage);
    window->dashboardPage->setStats(4, 4, 3);
    window->dashboardPage->setConnection(QStringLiteral("Good"), QStringLiteral("ONLINE: Session ready"), 0);
    window->infoPage->setAccount(QStringLiteral("Nora Vale"));
    window->infoPage->setStatus(QStringLiteral("Available"), QString());
    // Kept in step with sampleBuddies: eight entries, five of them with the first flag set.
    window->infoPage->setBuddyCounts(8, 5);
    window->infoPage->setStoredMessages(1287);
    window->infoPage->setConnection(QStringLiteral("ONLINE: Session ready"), true);
    window->settingsPage->setAccount(QStringLiteral("Nora Vale"));
    window->settingsPage->setServer(QStringLiteral("127.0.0.1:5190"));
    window->settingsPage->setUpdateStatus(QStringLiteral("Up to date"));
    return window;
}

// Each section gets a fresh window, so nothing shown or changed for one shot carries into another;
// the window is deleted when the shot is saved.
void renderSection(const QString& dir, const QString& name, MainWindow::Section section)
{
    std::unique_ptr<MainWindow> window(sampleMainWindow());
    window->showSection(section);
    Screenshot::save(window.get(), dir, name);
}

// The registered name and the name given to renderSection are the same string, so the file is
// called after the registration.
const Screenshot::Registration mainHome(QStringLiteral("main-home"),
                                        [](const QString& dir) { renderSection(dir, QStringLiteral("main-home"), MainWindow::Home); });
const Screenshot::Registration mainBuddies(QStringLiteral("main-buddies"), [](const QString& dir) {
    renderSection(dir, QStringLiteral("main-buddies"), MainWindow::Buddies);
});
const Screenshot::Registration mainChats(QStringLiteral("main-chats"),
                                         [](const QString& dir) { renderSection(dir, QStringLiteral("main-chats"), MainWindow::Chats); });
const Screenshot::Registration mainRooms(QStringLiteral("main-rooms"),
                                         [](const QString& dir) { renderSection(dir, QStringLiteral("main-rooms"), MainWindow::Rooms); });
const Screenshot::Registration mainInfo(QStringLiteral("main-info"),
                                        [](const QString& dir) { renderSection(dir, QStringLiteral("main-info"), MainWindow::Info); });
const Screenshot::Registration mainSettings(QStringLiteral("main-settings"), [](const QString& dir) {
    renderSection(dir, QStringLiteral("main-settings"), MainWindow::Settings);
});

// Built without sampleBuddies and marked disconnected, so the page is shot with no buddies at all.
const Screenshot::Registration buddiesEmpty(QStringLiteral("buddies-empty"), [](const QString& dir) {
    AppIdentity::apply();
    BuddyListWindow page;
    page.setAccount(QStringLiteral("Nora Vale"));
    page.setConnected(false);
    page.setConnectionQuality(QStringLiteral("Fair"));
    Screenshot::save(&page, dir, QStringLiteral("buddies-empty"));
});

const Screenshot::Registration profile(QStringLiteral("main-profile"), [](const QString& dir) {
    std::unique_ptr<MainWindow> window(sampleMainWindow());
    // The profile page is built on a window holding all the sample data and shown through
    // showProfile, so the shot has the main window around it.
    auto* page = new ProfilePage(window.get());
    BuddyProfile details;
    details.screenName = QStringLiteral("Jane Doe");
    details.idleMinutes = 3;
    details.warningLevel = 0;
    details.memberSince = 1104537600;
    details.sessionLength = 5400;
    details.profile = QStringLiteral("Sailing, film cameras and terrible puns.");
    details.capabilities = {QStringLiteral("09461343-4C7F-11D1-8222-444553540000"),
                            QStringLiteral("0946134E-4C7F-11D1-8222-444553540000")};
    page->setProfile(details);
    window->showProfile(page);
    Screenshot::save(window.get(), dir, QStringLiteral("main-profile"));
});

const Screenshot::Registration login(QStringLiteral("login"), [](const QString& dir) {
    AppIdentity::apply();
    LoginWindow window;
    Screenshot::save(&window, dir, QStringLiteral("login"));
});

const Screenshot::Registration loginSaved(QStringLiteral("login-saved-accounts"), [](const QString& dir) {
    AppIdentity::apply();
    // The settings are written and synced before LoginWindow is built, so the window finds the
    // remembered name and the two saved accounts as soon as it exists.
    QSettings settings;
    settings.setValue(QStringLiteral("login/remember"), true);
    settings.setValue(QStringLiteral("login/screenName"), QStringLiteral("Nora Vale"));
    settings.setValue(QStringLiteral("accounts/names"), QStringList{QStringLiteral("Nora Vale"), QStringLiteral("nv-work")});
    settings.sync();
    LoginWindow window;
    window.findChild<QLineEdit*>(QStringLiteral("password"))->setText(QStringLiteral("sample"));
    // The server button is found only as a QWidget, so it is checked through the "checked"
    // property, which works without knowing its concrete type.
    window.findChild<QWidget*>(QStringLiteral("serverButton"))->setProperty("checked", true);
    window.setLoginError(QStringLiteral("Incorrect screen name or password."));
    Screenshot::save(&window, dir, QStringLiteral("login-saved-accounts"));
    // Cleared after the shot so the saved accounts and remembered name do not reach later shots
    // that read the same settings.
    settings.clear();
});

const Screenshot::Registration joinDialog(QStringLiteral("rooms-join-dialog"), [](const QString& dir) {
    // This dialog and the splash below are built without calling AppIdentity::apply first.
    JoinRoomDialog dialog;
    dialog.nameField()->setText(QStringLiteral("Retro Gamers"));
    dialog.publicButton()->setChecked(true);
    Screenshot::save(&dialog, dir, QStringLiteral("rooms-join-dialog"));
});

const Screenshot::Registration splash(QStringLiteral("splash"), [](const QString& dir) {
    SplashWindow window;
    // An explicit 960×540 geometry gives the splash a fixed size in the shot.
    window.setGeometry(0, 0, 960, 540);
    Screenshot::save(&window, dir, QStringLiteral("splash"));
});

} // namespace
