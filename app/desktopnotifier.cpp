#include "app/desktopnotifier.h"

#include "app/appidentity.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QSystemTrayIcon>
#include <QVariantMap>

namespace {
const QString notificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr int notificationTimeoutMs = 5000;
}

void SystemDesktopNotifier::setTrayIcon(QSystemTrayIcon* tray)
{
    m_tray = tray;
}

void SystemDesktopNotifier::notify(const QString& title, const QString& body)
{
#ifdef Q_OS_WIN
    // The tray's balloons show plain text.
    if (showInTray(title, body))
        return;
#endif
    // Elsewhere the tray hands its texts to the desktop's notification service
    // unescaped, where the body is read as markup that may name pictures to
    // load; the service is asked directly, with the body escaped. The tray is
    // left for desktops without that service, where Qt draws plain balloons.
    if (notifyThroughService(title, body))
        return;
    showInTray(title, body);
}

bool SystemDesktopNotifier::showInTray(const QString& title, const QString& body)
{
    if (!m_tray || !m_tray->isVisible() || !QSystemTrayIcon::supportsMessages())
        return false;
    m_tray->showMessage(title, body, QSystemTrayIcon::Information, notificationTimeoutMs);
    return true;
}

bool SystemDesktopNotifier::notifyThroughService(const QString& title, const QString& body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusInterface service(notificationsService, notificationsPath, notificationsService, bus);
    if (!service.isValid())
        return false;
    // The service reads bodies as its own small markup; plain text goes in
    // with the markup characters escaped. Summaries are plain text.
    service.asyncCall(QStringLiteral("Notify"), AppIdentity::applicationName(), uint(0), QString(), title,
                      body.toHtmlEscaped(), QStringList(), QVariantMap(), notificationTimeoutMs);
    return true;
}
