#include "app/appidentity.h"

#include "buildconfig.h"

#include <QCoreApplication>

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
}

} // namespace AppIdentity
