#pragma once

#include <QString>

// The classic notification sounds. Each play checks its preference, makes
// sure the compiled-in WAV has an intact copy in the per-user cache location
// and hands the copy to the platform's asynchronous playback (SoundOutput).
// Every failure ends silently: a missing sound is never worth a message.
//
// The preferences are read from the settings store once and then followed
// through setPreference, as the settings page changes them: a burst of
// messages must not open the store once per sound.
class OrvelSoundManager
{
public:
    OrvelSoundManager() = delete;

    // Plays resource (":/name.wav") unless settingsKey holds false.
    static void play(const QString& resource, const QString& settingsKey);

    // The user switched a sound preference (the settings page has stored it).
    static void setPreference(const QString& settingsKey, bool enabled);
    // Forgets what was read: the next play reads the store again, for when the
    // store was changed behind the settings page (a restored backup).
    static void reloadPreferences();

    static void playSignOn();
    static void playBuddyOnline();
    static void playSignOff();
    static void playBuddyOffline();
    static void playIncomingMessage();
    static void playTest();
    static void playOutgoingMessage();
    static void playError();
};
