/*
 * Loads the bundled English translation and installs it on the application, returning false when
 * loading fails.
 */
#include "app/apptranslations.h"

#include <QCoreApplication>
#include <QTranslator>

namespace AppTranslations {

bool install()
{
    auto* english = new QTranslator(QCoreApplication::instance());
    if (!english->load(QStringLiteral(":/i18n/orvel-dora_en.qm"))) {
        delete english;
        return false;
    }
    return QCoreApplication::installTranslator(english);
}

} // namespace AppTranslations
