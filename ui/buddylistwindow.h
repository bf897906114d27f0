#pragma once

#include "oscar/peerkey.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QWidget>

class ElidedLabel;
class QLabel;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

// The "Buddies" section: buddies by group with presence dots and status lines,
// a search filter, two sort orders and the account's connection in the header.
class BuddyListWindow : public QWidget
{
    Q_OBJECT
public:
    struct Buddy
    {
        QString screenName;
        QString alias;
        QString group;
        bool online = false;
        bool away = false;
        int idleMinutes = 0;
        int badge = 0;
        QString awayMessage;
    };

    // Data roles of the tree rows.
    enum Role {
        ScreenNameRole = Qt::UserRole,  // buddy rows
        GroupNameRole = Qt::UserRole + 1, // group rows
        DisplayNameRole = Qt::UserRole + 2,
        NameLineRole,
        StatusLineRole,
        DotColorRole,
        OnlineRole,
        CompactRole,      // bool: the row is painted on one line
        VerifiedRole,     // bool: the user confirmed this buddy's encryption fingerprint
        GroupTitleRole,   // group rows: the name and count after the arrow
        GroupKeyRole,     // group rows: what names the group across rebuilds
        IconRole,         // QImage: the picture the buddy published, null without one
    };

    // How rows are shown; the settings page's appearance switches.
    struct Look
    {
        bool alphabetical = false;
        // One line per buddy at a smaller height.
        bool compact = false;
        // "Alias (ScreenName)" rather than the alias alone.
        bool screenNameWithAlias = true;
        // Offline buddies gathered in one "Offline" group below the others.
        bool offlineGroup = false;
    };
    static constexpr int RowHeight = 58;
    static constexpr int CompactRowHeight = 30;

    explicit BuddyListWindow(QWidget* parent = nullptr);

    void setBuddies(const QList<BuddyListWindow::Buddy>& buddies);
    void addOrUpdateBuddy(const BuddyListWindow::Buddy& buddy);
    void updatePresence(const QString& screenName, bool online, bool away, int idleMinutes);
    void removeBuddyByScreenName(const QString& screenName);
    void setAccount(const QString& screenName);
    void setConnected(bool connected);
    // "Good", "Fair" or "Poor": the colour follows the name, the header shows its translation.
    void setConnectionQuality(const QString& quality);
    // Whether TLS protects the connection to the server; shown beside the
    // buddy count, "Connection not encrypted" when not.
    void setConnectionEncrypted(bool encrypted);
    bool connectionEncrypted() const { return m_encrypted; }
    void setSynced(bool synced);
    // A session that ended for good: the reason under the header with a
    // "Reconnect Now" button, and the header says "Signed off". An empty
    // message hides it.
    void setSessionEnded(const QString& message);
    QString sessionEndedMessage() const;
    // The same place while the session waits to reconnect (the header says
    // "Reconnecting"): why, and when the next attempt comes. Empty hides it.
    void setReconnectNotice(const QString& message);
    QString reconnectNotice() const;
    // The server's groups (offered by "Move to") and the blocked screen names.
    // Groups without buddies are listed too, so a new group can be seen.
    void setGroups(const QStringList& groups);
    QStringList groups() const { return m_groups; }
    void setBlockedNames(const QStringList& screenNames);
    // The buddies whose encryption fingerprint the user has verified: their
    // rows carry a badge.
    void setVerifiedNames(const QStringList& screenNames);
    bool isMarkedVerified(const QString& screenName) const { return m_verified.contains(PeerKey::of(screenName)); }
    // The pictures buddies published, shown on their rows (initials where none).
    void setBuddyIcon(const QString& screenName, const QImage& image);
    void clearBuddyIcons();
    void showAddBuddyDialog();
    void showSortMenu();
    void showRenameGroupDialog(QTreeWidgetItem* item);

    QList<Buddy> buddies() const { return m_buddies; }
    bool alphabeticalSort() const { return m_look.alphabetical; }
    void setAlphabeticalSort(bool alphabetical);
    void setCompactRows(bool compact);
    void setScreenNameWithAlias(bool shown);
    void setOfflineGroup(bool gathered);
    Look look() const { return m_look; }
    // The context menu of a row (null for no row); the caller owns it.
    QMenu* contextMenuFor(QTreeWidgetItem* item);

    // True while changes wait for the next refresh of the tree.
    bool isRefreshPending() const { return m_flushPosted || m_resortTimer.isActive(); }

    static QString statusLine(const Buddy& buddy);
    static QString dotColor(const Buddy& buddy);
    // The name as a row shows it under the given look.
    static QString nameLine(const Buddy& buddy, const Look& look);
    // The title of the group that gathers offline buddies.
    static QString offlineGroupName();

signals:
    void addBuddyRequested();
    void hardRefreshRequested();
    void openChatRequested(const QString& screenName);
    void openProfileRequested(const QString& screenName);
    void tabRequested(const QString& tabName);
    void removeBuddyRequested(const QString& screenName);
    void aliasRequested(const QString& screenName);
    void moveRequested(const QString& screenName, const QString& group);
    void blockRequested(const QString& screenName, bool block);
    void renameGroupRequested(const QString& groupName);
    void createGroupRequested();
    void deleteGroupRequested(const QString& groupName);
    void reconnectRequested();

private:
    void refreshHeader();
    void showBanner(const QString& message, bool ended);
    QString connectionWord() const;
    QString shownQuality() const;
    void scheduleRebuild();
    void scheduleResort(QTreeWidgetItem* group);
    void flushPending();
    void rebuild();
    void reindex();
    bool passesFilter(const Buddy& buddy) const;
    void showConnectionDetails();
    void applyLook();
    void groupFolded(QTreeWidgetItem* group, bool folded);
    void showGroupArrow(QTreeWidgetItem* group);

    QList<Buddy> m_buddies;
    QHash<QString, int> m_index;                 // peer key → first record with it
    QHash<QString, QTreeWidgetItem*> m_rows;     // peer key → its shown row
    QSet<QTreeWidgetItem*> m_unsortedGroups;
    QSet<QString> m_foldedGroups; // group keys the user folded
    QStringList m_groups;
    QSet<QString> m_blocked;
    QSet<QString> m_verified; // peer keys
    QHash<QString, QImage> m_icons; // by peer key
    QString m_account;
    QString m_quality = QStringLiteral("Good");
    bool m_connected = true;
    bool m_encrypted = false;
    QLabel* m_security = nullptr;
    // The banner tells of a session that ended, not of a wait.
    bool m_sessionEnded = false;
    bool m_synced = false;
    Look m_look;
    bool m_rebuildPending = false;
    bool m_flushPosted = false;
    QTimer m_resortTimer;
    int m_shownCount = 0;
    int m_shownOnline = 0;

    ElidedLabel* m_subtitle = nullptr;
    QWidget* m_sessionBanner = nullptr;
    QLabel* m_sessionMessage = nullptr;
    QToolButton* m_qualityButton = nullptr;
    QLineEdit* m_search = nullptr;
    QLabel* m_count = nullptr;
    QLabel* m_syncedLabel = nullptr;
    QStackedWidget* m_stack = nullptr;
    QTreeWidget* m_tree = nullptr;
    QLabel* m_empty = nullptr;
};

Q_DECLARE_METATYPE(BuddyListWindow::Buddy)
