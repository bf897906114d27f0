#include "app/appidentity.h"

#include "buildconfig.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace AppIdentity {

QString organizationName() { return QStringLiteral("Orvel Dora"); }
QString applicationName() { return QStringLiteral("Orvel Dora"); }
QString applicationVersion() { return QStringLiteral("0.13.5"); }
QString organizationDomain() { return QStringLiteral(ORVEL_ORGANIZATION_DOMAIN); }

void apply()
{
    QCoreApplication::setOrganizationName(organizationName());
    QCoreApplication::setOrganizationDomain(organizationDomain());
    QCoreApplication::setApplicationName(applicationName());
    QCoreApplication::setApplicationVersion(applicationVersion());
    // Names the installed desktop entry, so the task bar and notifications show
    // its icon and name; on Wayland it is also the window's application id.
    QGuiApplication::setDesktopFileName(QStringLiteral(ORVEL_APP_ID));
}

} // namespace AppIdentity
