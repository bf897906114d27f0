#pragma once

#include "app/soundoutput.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Stands in for the platform's playback: remembers every file it was asked to
// play, with the file's contents at that moment, and which one is playing now.
class RecordingSoundOutput final : public SoundOutput
{
public:
    struct Play
    {
        QString path;
        QByteArray contents;
    };

    // Installs a fresh recorder as the process-wide output and returns it; it
    // stays owned by the output slot until something else is installed.
    static RecordingSoundOutput* install();

    void playWaveFile(const QString& path) override;

    const QList<Play>& plays() const { return played; }
    // The file names ("aim_imrcv.wav") in the order they were played.
    QStringList playedNames() const;
    // The file a real output would be playing now: the last one started.
    QString nowPlaying() const { return played.isEmpty() ? QString() : played.last().path; }
    void clear() { played.clear(); }

private:
    QList<Play> played;
};
