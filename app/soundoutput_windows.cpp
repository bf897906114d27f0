#include "app/soundoutput.h"

#ifdef Q_OS_WIN

#include <QDir>

#include <qt_windows.h>
#include <mmsystem.h>

namespace {
class WindowsSoundOutput final : public SoundOutput
{
public:
    void playWaveFile(const QString& path) override
    {
        // SND_ASYNC returns at once and cuts off a sound still playing;
        // SND_NODEFAULT keeps the system's fallback sound out when the file
        // cannot be played.
        const QString native = QDir::toNativeSeparators(path);
        PlaySoundW(reinterpret_cast<LPCWSTR>(native.utf16()), nullptr,
                   SND_FILENAME | SND_NODEFAULT | SND_ASYNC);
    }
};
}

std::unique_ptr<SoundOutput> createPlatformSoundOutput()
{
    return std::make_unique<WindowsSoundOutput>();
}

#endif
