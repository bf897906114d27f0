#include "app/desktopnotifier.h"

#include "app/appidentity.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSystemTrayIcon>
#include <QVariantMap>

namespace {
const QString notificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr int notificationTimeoutMs = 5000;
// The action the service invokes when the notification itself is clicked.
const QString defaultAction = QStringLiteral("default");
// A service that never says a notification closed must not make the map grow.
constexpr qsizetype kMaximumRemembered = 64;
}

SystemDesktopNotifier::SystemDesktopNotifier()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.connect(notificationsService, notificationsPath, notificationsService, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(notificationsService, notificationsPath, notificationsService, QStringLiteral("NotificationClosed"),
                this, SLOT(onNotificationClosed(uint, uint)));
}

void SystemDesktopNotifier::setTrayIcon(QSystemTrayIcon* tray)
{
    if (m_tray)
        disconnect(m_tray, nullptr, this, nullptr);
    m_tray = tray;
    if (m_tray)
        connect(m_tray, &QSystemTrayIcon::messageClicked, this, [this] { clicked(m_trayTarget); });
}

void SystemDesktopNotifier::notify(const QString& title, const QString& body, const NotificationTarget& target)
{
#ifdef Q_OS_WIN
    // The tray's balloons show plain text.
    if (showInTray(title, body, target))
        return;
#endif
    // Elsewhere the tray hands its texts to the desktop's notification service
    // unescaped, where the body is read as markup that may name pictures to
    // load; the service is asked directly, with the body escaped. The tray is
    // left for desktops without that service, where Qt draws plain balloons.
    if (QDBusConnection::sessionBus().isConnected())
        notifyThroughService(title, body, target);
    else
        showInTray(title, body, target);
}

bool SystemDesktopNotifier::showInTray(const QString& title, const QString& body, const NotificationTarget& target)
{
    if (!m_tray || !m_tray->isVisible() || !QSystemTrayIcon::supportsMessages())
        return false;
    m_trayTarget = target;
    m_tray->showMessage(title, body, QSystemTrayIcon::Information, notificationTimeoutMs);
    return true;
}

// Asked without waiting: the answer (the notification's id, or that no service
// runs) comes back later, and the GUI thread never blocks on the bus.
void SystemDesktopNotifier::notifyThroughService(const QString& title, const QString& body,
                                                 const NotificationTarget& target)
{
    QDBusMessage call = QDBusMessage::createMethodCall(notificationsService, notificationsPath, notificationsService,
                                                       QStringLiteral("Notify"));
    // The service reads bodies as its own small markup; plain text goes in
    // with the markup characters escaped. Summaries are plain text.
    const QStringList actions = target.kind == NotificationTarget::Kind::None
                                    ? QStringList()
                                    : QStringList{defaultAction, tr("Open")};
    call << AppIdentity::applicationName() << uint(0) << QString() << title << body.toHtmlEscaped() << actions
         << QVariantMap() << notificationTimeoutMs;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, title, body, target](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                if (reply.isError()) {
                    showInTray(title, body, target);
                    return;
                }
                if (target.kind == NotificationTarget::Kind::None)
                    return;
                if (m_shown.size() >= kMaximumRemembered)
                    m_shown.erase(m_shown.begin());
                m_shown.insert(reply.value(), target);
            });
}

void SystemDesktopNotifier::onActionInvoked(uint id, const QString& action)
{
    if (action != defaultAction)
        return;
    const auto it = m_shown.constFind(id);
    if (it != m_shown.constEnd())
        clicked(*it);
}

void SystemDesktopNotifier::onNotificationClosed(uint id, uint)
{
    m_shown.remove(id);
}

#include "moc_desktopnotifier.cpp"
