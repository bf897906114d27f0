#pragma once

#include "oscar/settingskeys.h"

#include <QString>

// The switches of the settings page that change how the program behaves, as
// one value: read from the settings store once, then kept in step with the
// page's change signal, so nothing re-reads the store for every message.
// Keys and defaults come from oscar/settingskeys.h.
struct Preferences
{
    bool autoAway = SettingsKeys::autoAway.fallback;
    bool compactBuddyList = SettingsKeys::compactBuddyList.fallback;
    // "Classic AIM mode": offline buddies gathered in one "Offline" group.
    bool classicBuddyList = SettingsKeys::classicBuddyList.fallback;
    bool showScreenNameWithAlias = SettingsKeys::showScreenNameWithAlias.fallback;
    bool dashboard = SettingsKeys::dashboard.fallback;
    bool readReceipts = SettingsKeys::readReceipts.fallback;
    bool typingSecure = SettingsKeys::typingSecure.fallback;
    bool messageNotifications = SettingsKeys::messageNotifications.fallback;
    bool notificationPreviews = SettingsKeys::notificationPreviews.fallback;

    // The stored values, the defaults where nothing is stored.
    static Preferences load();
    // Takes one changed switch; false when the key is none of the above.
    bool apply(const QString& key, bool value);
    // An earlier version stored the reconnect switch under a key nothing read;
    // its value moves to the key the session reads, once.
    static void migrateStoredKeys();
};
