#pragma once

#include <QMap>
#include <QWidget>

class BuddyListWindow;
class ChatsWindow;
class DashboardPage;
class InfoPage;
class ProfilePage;
class QStackedWidget;
class QSystemTrayIcon;
class QToolButton;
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

    // Conversation windows (ChatWindow) and room pages (RoomChatPage) are hosted
    // in the same stack. Templates keep this header free of those classes; the
    // conversation type must offer focusMessageInput().
    template <typename Conversation>
    void addConversation(Conversation* window)
    {
        if (window)
            hostPage(window);
    }
    template <typename Conversation>
    void showConversation(Conversation* window)
    {
        if (!window)
            return;
        hostPage(window);
        makeCurrentPage(window);
        window->focusMessageInput();
        markSection(Chats);
        bringToFront();
    }
    template <typename Conversation>
    bool isConversationVisible(const Conversation* window) const
    {
        return window && isCurrentPage(window);
    }
    template <typename RoomPage>
    void addRoomConversation(RoomPage* page)
    {
        if (page)
            hostPage(page);
    }
    template <typename RoomPage>
    void showRoomConversation(RoomPage* page)
    {
        if (!page)
            return;
        hostPage(page);
        makeCurrentPage(page);
        markSection(Rooms);
        bringToFront();
    }
    void showProfile(ProfilePage* page);

    void setMinimizeToTrayEnabled(bool enabled);
    bool minimizeToTrayEnabled() const { return m_minimizeToTray; }
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    QToolButton* navigationButton(Section section) const { return m_buttons.value(section); }

signals:
    void sectionChanged(MainWindow::Section section);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void hostPage(QWidget* page);
    void makeCurrentPage(QWidget* page);
    bool isCurrentPage(const QWidget* page) const;
    void markSection(Section section);
    void refreshHighlight();
    void bringToFront();
    bool trayUsable() const;

    QStackedWidget* m_stack = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    QMap<Section, QToolButton*> m_buttons;
    Section m_current = Buddies;
    bool m_minimizeToTray = false;
    bool m_quitting = false;
};
