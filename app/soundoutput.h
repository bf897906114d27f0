#pragma once

#include <QString>

#include <memory>

// The platform's asynchronous WAV playback. One sound plays at a time: a new
// sound replaces one still playing, and a file that cannot be played plays
// nothing (no fallback sound) and reports nothing.
class SoundOutput
{
public:
    virtual ~SoundOutput() = default;

    // Starts playing the WAV file at path and returns at once.
    virtual void playWaveFile(const QString& path) = 0;

    // The output every sound goes to: the one installed last, else the
    // platform's own, created on first use.
    static SoundOutput& current();
    // Replaces the process-wide output; nullptr restores the platform's own.
    static void install(std::unique_ptr<SoundOutput> output);
};

// The platform's output (PlaySoundW on Windows, Qt Multimedia elsewhere).
std::unique_ptr<SoundOutput> createPlatformSoundOutput();
