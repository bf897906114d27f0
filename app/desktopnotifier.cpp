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
    if (m_tray && m_tray->isVisible() && QSystemTrayIcon::supportsMessages()) {
        m_tray->showMessage(title, body, QSystemTrayIcon::Information, notificationTimeoutMs);
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusInterface service(notificationsService, notificationsPath, notificationsService, bus);
    if (!service.isValid())
        return;
    // The service reads bodies as its own small markup; plain text goes in
    // with the markup characters escaped.
    service.asyncCall(QStringLiteral("Notify"), AppIdentity::applicationName(), uint(0), QString(), title,
                      body.toHtmlEscaped(), QStringList(), QVariantMap(), notificationTimeoutMs);
}
