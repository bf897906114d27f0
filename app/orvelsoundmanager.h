#pragma once

#include <QString>

// The classic notification sounds. Each play reads its preference afresh,
// copies the compiled-in WAV to the per-user cache location and hands the
// copy to the platform's asynchronous playback (SoundOutput). Every failure
// ends silently: a missing sound is never worth a message.
class OrvelSoundManager
{
public:
    OrvelSoundManager() = delete;

    // Plays resource (":/name.wav") unless settingsKey holds false.
    static void play(const QString& resource, const QString& settingsKey);

    static void playSignOn();
    static void playBuddyOnline();
    static void playSignOff();
    static void playBuddyOffline();
    static void playIncomingMessage();
    static void playTest();
    static void playOutgoingMessage();
    static void playError();
};
