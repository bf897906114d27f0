/*
 * Puts a recorder in the process-wide sound output slot. It logs each playback request with the
 * file's bytes as read at that moment.
 */
#include "support/recordingsoundoutput.h"

#include <QFile>
#include <QFileInfo>

RecordingSoundOutput* RecordingSoundOutput::install()
{
    auto output = std::make_unique<RecordingSoundOutput>();
    // The pointer is taken before the move, because the output slot owns the object afterwards.
    RecordingSoundOutput* raw = output.get();
    SoundOutput::install(std::move(output));
    return raw;
}

void RecordingSoundOutput::playWaveFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file is still recorded, with empty contents.
    played.append({path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()});
}

QStringList RecordingSoundOutput::playedNames() const
{
    QStringList names;
    for (const Play& play : played)
        names.append(QFileInfo(play.path).fileName());
    return names;
}
