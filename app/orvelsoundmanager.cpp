#include "app/orvelsoundmanager.h"

#include "app/soundoutput.h"
#include "oscar/settingskeys.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

namespace {
const QString doorOpen = QStringLiteral(":/aim_dooropen.wav");
const QString doorSlam = QStringLiteral(":/aim_doorslam.wav");
const QString imReceive = QStringLiteral(":/aim_imrcv.wav");
const QString imSend = QStringLiteral(":/aim_imsend.wav");
const QString newAlert = QStringLiteral(":/aim_newalert.wav");
}

void OrvelSoundManager::play(const QString& resource, const QString& settingsKey)
{
    // Read at every play so a change on the settings page counts at once.
    if (!QSettings().value(settingsKey, true).toBool())
        return;

    QFile source(resource);
    if (!source.open(QIODevice::ReadOnly))
        return;

    // The platform plays files, not resources, so every play goes through a
    // copy in the cache. A copy that differs from the resource (missing,
    // damaged) is written again; an intact one is left alone, as rewriting
    // it at every message made a burst of messages wait on the disk.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (dir.isEmpty() || !QDir().mkpath(dir))
        return;
    const QString target = dir + QLatin1Char('/') + resource.section(QLatin1Char('/'), -1);
    const QByteArray wave = source.readAll();
    QFile existing(target);
    const bool intact = existing.open(QIODevice::ReadOnly) && existing.size() == wave.size() && existing.readAll() == wave;
    existing.close();
    if (!intact) {
        QFile copy(target);
        if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        const bool written = copy.write(wave) == wave.size();
        copy.close();
        if (!written || copy.error() != QFileDevice::NoError)
            return;
    }

    SoundOutput::current().playWaveFile(target);
}

void OrvelSoundManager::playSignOn() { play(doorOpen, SettingsKeys::presenceSounds); }
void OrvelSoundManager::playBuddyOnline() { play(doorOpen, SettingsKeys::presenceSounds); }
void OrvelSoundManager::playSignOff() { play(doorSlam, SettingsKeys::presenceSounds); }
void OrvelSoundManager::playBuddyOffline() { play(doorSlam, SettingsKeys::presenceSounds); }
void OrvelSoundManager::playIncomingMessage() { play(imReceive, SettingsKeys::messageSounds); }
void OrvelSoundManager::playTest() { play(imReceive, SettingsKeys::messageSounds); }
void OrvelSoundManager::playOutgoingMessage() { play(imSend, SettingsKeys::messageSounds); }
void OrvelSoundManager::playError() { play(newAlert, SettingsKeys::messageSounds); }
