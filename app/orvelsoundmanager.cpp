#include "app/orvelsoundmanager.h"

#include "app/soundoutput.h"
#include "oscar/settingskeys.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <QStandardPaths>

namespace {
const QString doorOpen = QStringLiteral(":/aim_dooropen.wav");
const QString doorSlam = QStringLiteral(":/aim_doorslam.wav");
const QString imReceive = QStringLiteral(":/aim_imrcv.wav");
const QString imSend = QStringLiteral(":/aim_imsend.wav");
const QString newAlert = QStringLiteral(":/aim_newalert.wav");

// Preference key -> on, for the keys read so far.
QHash<QString, bool>& preferences()
{
    static QHash<QString, bool> known;
    return known;
}

bool enabled(const QString& settingsKey)
{
    auto it = preferences().constFind(settingsKey);
    if (it == preferences().cend())
        it = preferences().insert(settingsKey, QSettings().value(settingsKey, true).toBool());
    return it.value();
}

// A cache copy as it was when it was last found equal to its resource.
struct CopyStamp
{
    qint64 size = -1;
    QDateTime modified;
};

// Cache copy path -> stamp. A copy whose size and time still match was not
// touched since, and plays without being read and compared again.
QHash<QString, CopyStamp>& checkedCopies()
{
    static QHash<QString, CopyStamp> copies;
    return copies;
}

bool unchangedSinceChecked(const QString& target)
{
    const auto it = checkedCopies().constFind(target);
    if (it == checkedCopies().cend())
        return false;
    const QFileInfo info(target);
    return info.isFile() && info.size() == it->size && info.lastModified() == it->modified;
}

void rememberChecked(const QString& target)
{
    const QFileInfo info(target);
    checkedCopies().insert(target, {info.size(), info.lastModified()});
}
}

void OrvelSoundManager::setPreference(const QString& settingsKey, bool on)
{
    preferences().insert(settingsKey, on);
}

void OrvelSoundManager::reloadPreferences()
{
    preferences().clear();
}

void OrvelSoundManager::play(const QString& resource, const QString& settingsKey)
{
    if (!enabled(settingsKey))
        return;

    const QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (dir.isEmpty())
        return;
    const QString target = dir + QLatin1Char('/') + resource.section(QLatin1Char('/'), -1);
    if (unchangedSinceChecked(target)) {
        SoundOutput::current().playWaveFile(target);
        return;
    }

    QFile source(resource);
    if (!source.open(QIODevice::ReadOnly))
        return;

    // The platform plays files, not resources, so every play goes through a
    // copy in the cache. A copy that differs from the resource (missing,
    // damaged) is written again; an intact one is left alone, as rewriting
    // it at every message made a burst of messages wait on the disk.
    if (!QDir().mkpath(dir))
        return;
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
    rememberChecked(target);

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
