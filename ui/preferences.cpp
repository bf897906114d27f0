#include "ui/preferences.h"

#include <QSettings>

const QString Preferences::autoReconnectKey = QStringLiteral("preferences/autoReconnect");
const QString Preferences::autoAwayKey = QStringLiteral("presence/autoAway");
const QString Preferences::compactBuddyListKey = QStringLiteral("appearance/compactBuddyList");
const QString Preferences::classicBuddyListKey = QStringLiteral("appearance/classicAim");
const QString Preferences::showScreenNameWithAliasKey = QStringLiteral("appearance/showScreenNameWithAlias");
const QString Preferences::dashboardKey = QStringLiteral("appearance/dashboard");
const QString Preferences::readReceiptsKey = QStringLiteral("privacy/readReceipts");
const QString Preferences::typingSecureKey = QStringLiteral("privacy/typingSecure");

namespace {

const QString oldAutoReconnectKey = QStringLiteral("connection/autoReconnect");

} // namespace

Preferences Preferences::load()
{
    const QSettings settings;
    const Preferences defaults;
    Preferences loaded;
    loaded.autoAway = settings.value(autoAwayKey, defaults.autoAway).toBool();
    loaded.compactBuddyList = settings.value(compactBuddyListKey, defaults.compactBuddyList).toBool();
    loaded.classicBuddyList = settings.value(classicBuddyListKey, defaults.classicBuddyList).toBool();
    loaded.showScreenNameWithAlias =
        settings.value(showScreenNameWithAliasKey, defaults.showScreenNameWithAlias).toBool();
    loaded.dashboard = settings.value(dashboardKey, defaults.dashboard).toBool();
    loaded.readReceipts = settings.value(readReceiptsKey, defaults.readReceipts).toBool();
    loaded.typingSecure = settings.value(typingSecureKey, defaults.typingSecure).toBool();
    return loaded;
}

bool Preferences::apply(const QString& key, bool value)
{
    bool* field = key == autoAwayKey                  ? &autoAway
                  : key == compactBuddyListKey        ? &compactBuddyList
                  : key == classicBuddyListKey        ? &classicBuddyList
                  : key == showScreenNameWithAliasKey ? &showScreenNameWithAlias
                  : key == dashboardKey               ? &dashboard
                  : key == readReceiptsKey            ? &readReceipts
                  : key == typingSecureKey            ? &typingSecure
                                                      : nullptr;
    if (!field)
        return false;
    *field = value;
    return true;
}

void Preferences::migrateStoredKeys()
{
    QSettings settings;
    if (!settings.contains(oldAutoReconnectKey))
        return;
    if (!settings.contains(autoReconnectKey))
        settings.setValue(autoReconnectKey, settings.value(oldAutoReconnectKey));
    settings.remove(oldAutoReconnectKey);
}
