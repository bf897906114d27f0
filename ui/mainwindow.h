#pragma once

#include <QMap>
#include <QWidget>

class BuddyListWindow;
class ChatWindow;
class ChatsWindow;
class DashboardPage;
class InfoPage;
class ProfilePage;
class QLabel;
class QStackedWidget;
class QSystemTrayIcon;
class QToolButton;
class RoomChatPage;
class RoomsPage;
class SettingsPage;

// The window of a signed-in session: a stack of pages above a bottom navigation
// bar of six sections, optionally hiding into the system tray.
class MainWindow : public QWidget
{
    Q_OBJECT
public:
    enum Section { Home, Buddies, Chats, Rooms, Info, Settings };
    Q_ENUM(Section)

    explicit MainWindow(QWidget* parent = nullptr);

    // The six section pages, owned by the page stack.
    DashboardPage* dashboardPage = nullptr;
    BuddyListWindow* buddyListPage = nullptr;
    ChatsWindow* chatsPage = nullptr;
    RoomsPage* roomsPage = nullptr;
    InfoPage* infoPage = nullptr;
    SettingsPage* settingsPage = nullptr;

    void showSection(Section section);
    Section currentSection() const { return m_current; }

    // Conversation windows and room pages are hosted in the same stack; adding
    // one never switches to it.
    void addConversation(ChatWindow* window);
    void showConversation(ChatWindow* window);
    bool isConversationVisible(const ChatWindow* window) const;
    void addRoomConversation(RoomChatPage* page);
    void showRoomConversation(RoomChatPage* page);
    void showProfile(ProfilePage* page);

    // Without the dashboard the "Home" section and its button are gone, and a
    // request for it shows the buddy list.
    void setDashboardEnabled(bool enabled);
    bool dashboardEnabled() const { return m_dashboardEnabled; }

    // Whether a session is signed in. Without one the window has nothing to
    // show, so the tray's "Open" asks for the login window instead.
    void setSignedIn(bool signedIn) { m_signedIn = signedIn; }
    bool signedIn() const { return m_signedIn; }

    void setMinimizeToTrayEnabled(bool enabled);
    bool minimizeToTrayEnabled() const { return m_minimizeToTray; }
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    QToolButton* navigationButton(Section section) const { return m_buttons.value(section); }
    // The unread total as a badge on the Chats button; none at 0.
    void setUnreadCount(int count) { setBadge(Chats, count); }
    int unreadCount() const { return badge(Chats); }
    // Lines of joined rooms not read yet, as a badge on the Rooms button.
    void setRoomsUnreadCount(int count) { setBadge(Rooms, count); }
    int roomsUnreadCount() const { return badge(Rooms); }

signals:
    void sectionChanged(MainWindow::Section section);
    // The tray's "Open" while no session is signed in.
    void signInRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void hostPage(QWidget* page);
    void presentPage(QWidget* page, Section section);
    void refreshHighlight();
    void setBadge(Section section, int count);
    int badge(Section section) const;
    void placeBadge(Section section);
    void bringToFront();
    void openFromTray();
    bool trayUsable() const;

    QStackedWidget* m_stack = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    QMap<Section, QToolButton*> m_buttons;
    // A count over the top right corner of a button: Chats and Rooms.
    struct Badge
    {
        QLabel* label = nullptr;
        int count = 0;
    };
    QMap<Section, Badge> m_badges;
    Section m_current = Buddies;
    bool m_minimizeToTray = false;
    bool m_quitting = false;
    bool m_dashboardEnabled = true;
    bool m_signedIn = false;
};
