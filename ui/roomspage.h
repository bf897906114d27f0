#pragma once

#include <QHash>
#include <QMap>
#include <QMetaType>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QListWidget;
class QStackedWidget;

// The "Rooms" section: joined rooms, a bar of favourite and recent rooms for
// one-click re-joining, and the join-or-create dialog.
class RoomsPage : public QWidget
{
    Q_OBJECT
public:
    struct Room
    {
        QString cookie;
        QString name;
        QString status;
        bool publicRoom = false;
        bool joined = false;
        bool favorite = false;
        int people = 0;
        int unread = 0;
        // The newest line said in the room, as plain text, with its sender.
        QString lastMessage;
    };

    static constexpr int recentLimit = 12;

    explicit RoomsPage(QWidget* parent = nullptr);

    void upsertRoom(const RoomsPage::Room& room);
    void removeRoom(const QString& cookie);
    // What goes on in a listed room: who is there, what is unread, the newest
    // line. Unlike upsertRoom it leaves the recent list and the star alone; a
    // room that is not listed is ignored.
    // The connection state a joined room's row tells ("Connected", "Disconnected").
    void setRoomStatus(const QString& cookie, const QString& status);
    void updateActivity(const QString& cookie, int people, int unread, const QString& lastMessage);
    // The room as listed, if it is.
    std::optional<Room> room(const QString& cookie) const;
    void setLastActionStatus(const QString& text);
    // The account signed on: its own starred rooms replace those shown, and
    // stars given from now on are kept for it. Until an account is set, stars
    // last only as long as the page.
    void setAccount(const QString& screenName);
    void showJoinDialog();
    static QString keyFor(const QString& text);

    // Page keys of the recent list, newest first.
    QStringList recentKeys() const { return m_recent; }

signals:
    void joinRoomRequested(const QString& roomName, bool publicRoom);
    void openRoomRequested(const QString& cookie);
    void leaveRoomRequested(const QString& cookie);
    void favoriteChanged(const QString& cookie, bool favorite);

private:
    // What the bar needs to re-join a room that is not joined now.
    struct Remembered
    {
        QString cookie;
        QString name;
        bool publicRoom = false;
    };

    void rebuild();
    void rebuildFavoritesBar();
    QWidget* rowWidget(const Room& room);
    void toggleFavorite(const QString& key);
    // True when the room's star changed what is kept.
    bool rememberFavorite(const QString& key, const Room& room);
    void loadRemembered();
    void saveRemembered() const;
    void loadFavorites();
    void saveFavorites() const;

    QMap<QString, Room> m_rooms;
    QStringList m_recent;
    QHash<QString, Remembered> m_recentInfo;   // name and kind of every recent key
    QMap<QString, Remembered> m_favorites;     // starred rooms, joined or not, by page key
    QSet<QString> m_leftThisRun;
    QString m_account; // peer key of the account the stars are kept for

    QLabel* m_section = nullptr;
    QWidget* m_bar = nullptr;
    QHBoxLayout* m_barLayout = nullptr;
    QStackedWidget* m_stack = nullptr;
    QListWidget* m_list = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_status = nullptr;
};

Q_DECLARE_METATYPE(RoomsPage::Room)
