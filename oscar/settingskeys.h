#pragma once

#include "buildconfig.h"

#include <QSettings>
#include <QSize>
#include <QString>
#include <QVariant>

// Every key of the settings store, spelled here and nowhere else, with the
// value its readers take while nothing is stored. The header sits in the
// lowest layer so every layer that reads or writes a key can reach it. Keys
// ending in "/" are groups: the rest of the key is a peer, an account or a room.

// A key with the value a reader takes while nothing is stored under it. It is
// a string view of the key, so it goes wherever a key does (QSettings calls,
// comparisons).
template <typename T>
struct Setting : QLatin1StringView
{
    T fallback;

    QVariant read(const QSettings& settings) const { return settings.value(*this, QVariant(fallback)); }
};

namespace SettingsKeys {

template <typename T>
constexpr Setting<T> setting(const char* key, T fallback)
{
    return {QLatin1StringView(key), fallback};
}

constexpr QLatin1StringView key(const char* key)
{
    return QLatin1StringView(key);
}

// Connection and sign-in.
inline constexpr auto autoReconnect = setting("preferences/autoReconnect", true);
// Where an earlier version stored autoReconnect; moved once, then removed.
inline constexpr auto oldAutoReconnect = key("connection/autoReconnect");
inline constexpr auto reconnectDelaySeconds = setting("preferences/reconnectDelay", 5);
inline constexpr auto oscarEventLog = setting("preferences/oscarEventLog", true);
inline constexpr auto serverHost = setting("server/host", QLatin1StringView(ORVEL_DEFAULT_LOGIN_HOST));
inline constexpr auto serverPort = setting("server/port", 5190);
inline constexpr auto rememberLogin = setting("login/remember", false);
inline constexpr auto autoLogin = setting("login/autoLogin", false);
inline constexpr auto lastScreenName = key("login/screenName");
// Older builds kept the password here in clear; only ever removed now. The
// secret store names its entry after it.
inline constexpr auto legacyPassword = key("login/password");
// "host:port" entries, host in lower case, where the user allowed the legacy
// login that exposes the password.
inline constexpr auto legacyLoginServers = key("login/legacyLoginServers");
// "host:port" entries, host in lower case, of the servers marked "Use TLS".
inline constexpr auto tlsServers = key("login/tlsServers");
// "host:port" (host in lower case) to the SHA-256 fingerprint of the
// certificate the user accepted for it; see CertificatePins.
inline constexpr auto certificatePins = key("login/certificatePins");
inline constexpr auto accountNames = key("accounts/names");
// accounts/<account key>/<field>: "screenName", "host", "port", and the
// secret store's "password".
inline constexpr auto accountsGroup = key("accounts/");
inline constexpr auto currentAccount = key("session/currentAccount");
// profiles/<peer key of the account>: the profile text the user wrote for that
// account; servers forget it with the session, so each sign-on publishes it.
inline constexpr auto ownProfilesGroup = key("profiles/");

// The switches of the settings page.
inline constexpr auto autoAway = setting("presence/autoAway", false);
inline constexpr auto compactBuddyList = setting("appearance/compactBuddyList", false);
inline constexpr auto classicBuddyList = setting("appearance/classicAim", false);
inline constexpr auto showScreenNameWithAlias = setting("appearance/showScreenNameWithAlias", true);
inline constexpr auto dashboard = setting("appearance/dashboard", true);
inline constexpr auto readReceipts = setting("privacy/readReceipts", true);
inline constexpr auto typingSecure = setting("privacy/typingSecure", true);
inline constexpr auto messageNotifications = setting("notifications/messages", true);
inline constexpr auto notificationPreviews = setting("notifications/previews", true);
inline constexpr auto presenceNotifications = setting("notifications/presence", true);
inline constexpr auto messageSounds = setting("sounds/messages", true);
inline constexpr auto presenceSounds = setting("sounds/presence", true);
inline constexpr auto minimizeToTray = setting("window/minimizeToTray", false);
// The main window's size as the user left it; none until it is first resized.
inline constexpr auto mainWindowSize = setting("window/size", QSize());
inline constexpr auto automaticBackups = setting("backup/automatic", true);
inline constexpr auto automaticUpdateChecks = setting("updates/automatic", true);

// The update check's own records.
inline constexpr auto updateBaseUrl = key("updates/baseUrl");
inline constexpr auto updateLastAttempt = key("updates/lastAttempt");
inline constexpr auto updateLastAttemptUrl = key("updates/lastAttemptUrl");
inline constexpr auto updateLastStatus = key("updates/lastStatus");
inline constexpr auto updateLastSuccess = key("updates/lastSuccess");
inline constexpr auto updateLastSuccessUrl = key("updates/lastSuccessUrl");
inline constexpr auto updateLatestVersion = key("updates/latestVersion");
inline constexpr auto updateLatestWebUrl = key("updates/latestWebUrl");
inline constexpr auto updateLatestSha256 = key("updates/latestSha256");

// Rooms and conversations.
inline constexpr auto recentRooms = key("rooms/recent");
// rooms/favoriteRooms/<peer key of the account>: the rooms that account
// starred, an array of "cookie", "name" and "public".
inline constexpr auto favoriteRoomsGroup = key("rooms/favoriteRooms/");
// Where an earlier version kept the starred rooms of every account together;
// moved once to the first account that signs on, then removed.
inline constexpr auto legacyFavoriteRooms = key("rooms/favorites");
// rooms/hasPassphrase/<room cookie>: a passphrase for the room is in the secret store.
inline constexpr auto roomHasPassphraseGroup = key("rooms/hasPassphrase/");
// rooms/secure/<room cookie>: the secret store's entry of the room passphrase.
inline constexpr auto roomPassphraseGroup = key("rooms/secure/");
// conversations/drafts/<peer key>: the unsent text of a conversation.
inline constexpr auto draftsGroup = key("conversations/drafts/");
// The secret store's entry of the recovery backup secret.
inline constexpr auto recoveryBackupSecret = key("pinnax/recoveryBackupSecret");

// Encryption: identities per account and the trust store.
inline constexpr auto localFingerprint = key("encryption/localFingerprint");
inline constexpr auto encryptionProtocol = key("encryption/protocol");
// encryption/accounts/<account>/localFingerprint and .../peers/<peer key>/...
inline constexpr auto encryptionAccountsGroup = key("encryption/accounts");
// encryption/peers/<peer key>/...: the read-only legacy trust records.
inline constexpr auto legacyTrustGroup = key("encryption/peers/");

} // namespace SettingsKeys
