#pragma once

#include <QString>

// The switches of the settings page that change how the program behaves, as
// one value: read from the settings store once, then kept in step with the
// page's change signal, so nothing re-reads the store for every message.
// The keys are spelled here and nowhere else.
struct Preferences
{
    static const QString autoReconnectKey;
    static const QString autoAwayKey;
    static const QString compactBuddyListKey;
    static const QString classicBuddyListKey;
    static const QString showScreenNameWithAliasKey;
    static const QString dashboardKey;
    static const QString readReceiptsKey;
    static const QString typingSecureKey;

    bool autoAway = false;
    bool compactBuddyList = false;
    // "Classic AIM mode": offline buddies gathered in one "Offline" group.
    bool classicBuddyList = false;
    bool showScreenNameWithAlias = true;
    bool dashboard = true;
    bool readReceipts = true;
    bool typingSecure = true;

    // The stored values, the defaults where nothing is stored.
    static Preferences load();
    // Takes one changed switch; false when the key is none of the above.
    bool apply(const QString& key, bool value);
    // An earlier version stored the reconnect switch under a key nothing read;
    // its value moves to the key the session reads, once.
    static void migrateStoredKeys();
};
