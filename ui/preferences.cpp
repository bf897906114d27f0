/*
 * Loads and updates the boolean preferences through one table that pairs each setting with its
 * member, so load and apply handle exactly the fields listed there. migrateStoredKeys moves the
 * stored value of one renamed key.
 */
#include "ui/preferences.h"

#include <QSettings>

namespace {

// The fields of Preferences and where each is stored.
struct Field
{
    const Setting<bool>& setting;
    bool Preferences::*member;
};

// A new preference needs a row here as well as its member; a member missing from this table keeps
// its default and ignores changes.
const Field fields[] = {
    {SettingsKeys::autoAway, &Preferences::autoAway},
    {SettingsKeys::compactBuddyList, &Preferences::compactBuddyList},
    {SettingsKeys::classicBuddyList, &Preferences::classicBuddyList},
    {SettingsKeys::showScreenNameWithAlias, &Preferences::showScreenNameWithAlias},
    {SettingsKeys::dashboard, &Preferences::dashboard},
    {SettingsKeys::readReceipts, &Preferences::readReceipts},
    {SettingsKeys::typingSecure, &Preferences::typingSecure},
    {SettingsKeys::messageNotifications, &Preferences::messageNotifications},
    {SettingsKeys::notificationPreviews, &Preferences::notificationPreviews},
};

} // namespace

Preferences Preferences::load()
{
    const QSettings settings;
    Preferences loaded;
    for (const Field& field : fields)
        loaded.*field.member = field.setting.read(settings).toBool();
    return loaded;
}

bool Preferences::apply(const QString& key, bool value)
{
    for (const Field& field : fields) {
        // The first matching key sets only its own member; any other key changes nothing.
        if (key == field.setting) {
            this->*field.member = value;
            return true;
        }
    }
    return false;
}

void Preferences::migrateStoredKeys()
{
    using namespace SettingsKeys;
    QSettings settings;
    // Without the old key there is nothing to move, so calling this again after a migration does
    // nothing.
    if (!settings.contains(oldAutoReconnect))
        return;
    // A value already stored under the new key wins; the old key is removed either way.
    if (!settings.contains(autoReconnect))
        settings.setValue(autoReconnect, settings.value(oldAutoReconnect));
    settings.remove(oldAutoReconnect);
}
