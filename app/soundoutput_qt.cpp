#include "app/soundoutput.h"

#ifndef Q_OS_WIN

#include <QAudioDevice>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>

namespace {

QtMessageHandler previousHandler = nullptr;

// Without a sound server the audio backend announces its failed connection as
// a warning. A messenger on a machine without speakers is nothing to warn
// about, so that one notice is kept out of the log while the devices are
// probed the first time; every other message passes through.
void dropSoundServerNotice(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("PulseAudioService:")))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}

bool hasAudioOutput()
{
    static bool probed = false;
    if (!probed) {
        probed = true;
        previousHandler = qInstallMessageHandler(dropSoundServerNotice);
        QMediaDevices::defaultAudioOutput();
        qInstallMessageHandler(previousHandler);
        previousHandler = nullptr;
    }
    return !QMediaDevices::defaultAudioOutput().isNull();
}

class QtSoundOutput final : public SoundOutput
{
public:
    void playWaveFile(const QString& path) override
    {
        // Playing without a device would only log "No audio device detected".
        if (!hasAudioOutput())
            return;
        // The effect belongs to the application so it goes before the
        // multimedia backend does at exit.
        if (!effect)
            effect = new QSoundEffect(QCoreApplication::instance());
        // One effect for every sound: stopping it first lets the new sound
        // replace one still playing instead of overlapping it.
        effect->stop();
        effect->setSource(QUrl::fromLocalFile(path));
        effect->play();
    }

private:
    QPointer<QSoundEffect> effect;
};

}

std::unique_ptr<SoundOutput> createPlatformSoundOutput()
{
    return std::make_unique<QtSoundOutput>();
}

#endif
