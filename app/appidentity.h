#pragma once

#include <QString>

// The application identity; the settings store and the data location are
// addressed by these names, so they must be set before anything reads either.
namespace AppIdentity {
QString organizationName();
QString applicationName();
QString applicationVersion();
QString organizationDomain();
// Sets the names, domain and version on the running application.
void apply();
}
