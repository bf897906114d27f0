#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QDBusPendingCallWatcher;
class QSystemTrayIcon;

// What a click on a notification opens.
struct NotificationTarget
{
    enum class Kind { None, Conversation, Room };
    Kind kind = Kind::None;
    QString key; // the peer's screen name, or the room's cookie

    static NotificationTarget conversation(const QString& peer) { return {Kind::Conversation, peer}; }
    static NotificationTarget room(const QString& cookie) { return {Kind::Room, cookie}; }
};

// Where desktop notifications go. The routing decides whether to notify and
// what a click opens; a notifier only shows, and reports the click.
class DesktopNotifier
{
public:
    using ClickHandler = std::function<void(const NotificationTarget&)>;

    virtual ~DesktopNotifier() = default;
    // title and body are plain text.
    virtual void notify(const QString& title, const QString& body, const NotificationTarget& target = {}) = 0;
    void setClickHandler(ClickHandler handler) { m_onClick = std::move(handler); }

protected:
    void clicked(const NotificationTarget& target) const
    {
        if (m_onClick && target.kind != NotificationTarget::Kind::None)
            m_onClick(target);
    }

private:
    ClickHandler m_onClick;
};

// Through the tray icon's balloons on Windows, elsewhere through the desktop's
// notification service on the session bus; each falls back on the other.
// Without either nothing is shown.
class SystemDesktopNotifier : public QObject, public DesktopNotifier
{
    Q_OBJECT
public:
    SystemDesktopNotifier();

    void setTrayIcon(QSystemTrayIcon* tray);
    void notify(const QString& title, const QString& body, const NotificationTarget& target = {}) override;

private slots:
    void onActionInvoked(uint id, const QString& action);
    void onNotificationClosed(uint id, uint reason);

private:
    bool showInTray(const QString& title, const QString& body, const NotificationTarget& target);
    void notifyThroughService(const QString& title, const QString& body, const NotificationTarget& target);

    QPointer<QSystemTrayIcon> m_tray;
    // The balloon shown last: the tray reports a click without saying which.
    NotificationTarget m_trayTarget;
    // Notifications the service still shows, by the id it gave them.
    QHash<uint, NotificationTarget> m_shown;
};
