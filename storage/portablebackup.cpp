#include "storage/portablebackup.h"

#include "oscar/peerkey.h"
#include "storage/datalocation.h"
#include "storage/secretstore.h"
#include "storage/updatechecker.h"
#include "oscar/settingskeys.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTimer>

#include <memory>

namespace {

const QString kFormat = QStringLiteral("OrvelChat-Windows-Backup-v2");
const QString kFormatMember = QStringLiteral("format");
const QString kSettingsMember = QStringLiteral("settings");
constexpr int kKeptAutomaticBackups = 5;

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Secrets belong in the secret store. Passwords never leave the machine; room
// passphrases and the recovery secret are not settings any more, and one
// arriving in an imported backup must not land in the settings file in clear.
// Where this machine looks for updates is its own choice: a backup from
// elsewhere must not point the update check (and the download page it
// offers) at another host.
bool isExcludedKey(const QString& key)
{
    return key.contains(QLatin1String("password"), Qt::CaseInsensitive)
        || key.startsWith(SecretStore::roomPassphraseKey(QString()))
        || key == SecretStore::recoveryBackupSecretKey()
        || key == UpdateChecker::baseUrlKey();
}

// Settings groups a backup may set on this machine: how the program looks
// and behaves, nothing that decides where it connects, who signs in or whom
// it trusts.
bool isRestorableKey(const QString& key)
{
    static const QStringList groups{
        QStringLiteral("preferences/"), QStringLiteral("presence/"),   QStringLiteral("appearance/"),
        QStringLiteral("privacy/"),     QStringLiteral("sounds/"),     QStringLiteral("notifications/"),
        QStringLiteral("window/"),      QStringLiteral("connection/"), QStringLiteral("backup/"),
        QStringLiteral("rooms/"),
    };
    for (const QString& group : groups) {
        if (key.startsWith(group))
            return true;
    }
    // The only update key that is a preference; the rest record the last check.
    return key == SettingsKeys::automaticUpdateChecks;
}

// The group of a peer's trust record ("encryption/accounts/<account>/peers/
// <peer>") when key lies in one; empty otherwise.
QString trustRecordOf(const QString& key)
{
    const QStringList parts = key.split(QLatin1Char('/'));
    if (parts.size() != 6 || parts.at(0) != QLatin1String("encryption") || parts.at(1) != QLatin1String("accounts")
        || parts.at(3) != QLatin1String("peers") || parts.at(2).isEmpty() || parts.at(4).isEmpty()
        || parts.at(5).isEmpty())
        return {};
    return parts.mid(0, 5).join(QLatin1Char('/'));
}

// Whether this machine already holds trust for the record's peer, in the
// record itself or in the old shared location it falls back to.
bool trustRecordExists(const QSettings& settings, const QString& record)
{
    const QString peer = record.section(QLatin1Char('/'), 4, 4);
    for (const QString& group : {record, SettingsKeys::legacyTrustGroup + peer}) {
        for (const QString& field : {QStringLiteral("publicKey"), QStringLiteral("fingerprint")}) {
            if (settings.contains(group + QLatin1Char('/') + field))
                return true;
        }
    }
    return false;
}

// Values come back from JSON as doubles and lists, and from the settings file
// as text: compared by their text where both are single values.
bool sameValue(const QVariant& stored, const QVariant& imported)
{
    if (stored == imported)
        return true;
    const auto isList = [](const QVariant& value) {
        return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList
            || value.typeId() == QMetaType::QVariantMap;
    };
    if (!stored.isValid() || !imported.isValid() || isList(stored) || isList(imported))
        return false;
    return stored.toString() == imported.toString();
}

} // namespace

QByteArray PortableBackup::exportJson()
{
    const QSettings settings;
    QJsonObject values;
    for (const QString& key : settings.allKeys()) {
        if (!isExcludedKey(key))
            values.insert(key, QJsonValue::fromVariant(settings.value(key)));
    }
    QJsonObject payload;
    payload.insert(kFormatMember, kFormat);
    payload.insert(kSettingsMember, values);
    return QJsonDocument(payload).toJson(QJsonDocument::Indented);
}

bool PortableBackup::importJson(const QByteArray& json, QString* error, ImportSummary* summary)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject()) {
        setError(error, tr("Invalid JSON backup"));
        return false;
    }
    const QJsonValue values = document.object().value(kSettingsMember);
    if (!values.isObject()) {
        setError(error, tr("Backup has no settings object"));
        return false;
    }
    QSettings settings;
    const QJsonObject object = values.toObject();
    // Decided against the settings as they were before the import, so one
    // record of the backup cannot make room for another.
    QHash<QString, bool> trustRecordKnown;
    ImportSummary done;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString key = it.key();
        if (key.isEmpty())
            continue;
        const QVariant value = it.value().toVariant();
        // Secrets never reach the settings file, not even to be reported.
        if (isExcludedKey(key))
            continue;
        if (sameValue(settings.value(key), value))
            continue;
        bool restore = isRestorableKey(key);
        if (const QString record = trustRecordOf(key); !record.isEmpty()) {
            auto known = trustRecordKnown.constFind(record);
            if (known == trustRecordKnown.constEnd())
                known = trustRecordKnown.insert(record, trustRecordExists(settings, record));
            restore = !*known;
        }
        if (restore) {
            settings.setValue(key, value);
            done.restored.append(key);
        } else {
            done.kept.append(key);
        }
    }
    settings.sync();
    if (summary)
        *summary = done;
    return true;
}

QString PortableBackup::automaticBackupDirectory()
{
    return DataLocation::baseDirectory() + QStringLiteral("/backups");
}

QStringList PortableBackup::rotateAutomatic(const QString& account, const QString& secret, const QDateTime& now)
{
    const QString part = PeerKey::of(account);
    // The account becomes part of a file name; it must not lead elsewhere.
    if (part.contains(QLatin1Char('/')) || part.contains(QLatin1Char('\\')))
        return {};
    const QString directory = automaticBackupDirectory();
    if (!DataLocation::ensureDirectory(directory))
        return {};

    if (!secret.isEmpty()) {
        const QString path = QStringLiteral("%1/%2-%3.ocb")
                                 .arg(directory, part, now.toString(QStringLiteral("yyyyMMdd-hhmmss")));
        const QByteArray blob = encrypt(exportJson(), secret, nullptr);
        QFile file(path);
        if (!blob.isEmpty()
            && file.open(QIODevice::WriteOnly | QIODevice::Truncate, DataLocation::ownerOnlyFile)) {
            // A cut-off backup would count as the newest and push out a good one.
            if (file.write(blob) != blob.size() || !file.flush()) {
                file.close();
                file.remove();
            }
        }
    }

    // Matched by prefix rather than a wildcard pattern so that characters of
    // the account cannot widen the match.
    const QString prefix = part + QLatin1Char('-');
    QStringList kept;
    int seen = 0;
    const QFileInfoList files
        = QDir(directory).entryInfoList({QStringLiteral("*.ocb")}, QDir::Files, QDir::Time);
    for (const QFileInfo& info : files) {
        if (!info.fileName().startsWith(prefix))
            continue;
        if (seen++ < kKeptAutomaticBackups)
            kept.append(info.absoluteFilePath());
        else if (!secret.isEmpty())
            QFile::remove(info.absoluteFilePath());
    }
    return kept;
}

void PortableBackup::rotateAutomatic(SecretStore* store, const QString& account, QObject* context,
                                     std::function<void(const QStringList& kept)> done)
{
    recoverySecret(store, context,
                   [account, done](const QString& secret) { done(rotateAutomatic(account, secret)); });
}

void PortableBackup::recoverySecret(SecretStore* store, QObject* context,
                                    std::function<void(const QString& secret)> done)
{
    if (!store) {
        QTimer::singleShot(0, context, [done] { done(QString()); });
        return;
    }
    const QString key = SecretStore::recoveryBackupSecretKey();
    // Always asks the store itself: a value only cached in memory would
    // encrypt backups with a secret that is gone after this run.
    auto readConnection = std::make_shared<QMetaObject::Connection>();
    *readConnection = QObject::connect(
        store, &SecretStore::secretRead, context,
        [store, context, key, done, readConnection](const QString& readKey, const QString& value, bool found,
                                                    const QString& error) {
            if (readKey != key)
                return;
            QObject::disconnect(*readConnection);
            if (found && !value.isEmpty()) {
                done(value);
                return;
            }
            const QString fresh = error.isEmpty() ? newRecoverySecret() : QString();
            if (fresh.isEmpty()) {
                done(QString());
                return;
            }
            auto writeConnection = std::make_shared<QMetaObject::Connection>();
            *writeConnection = QObject::connect(
                store, &SecretStore::secretWritten, context,
                [key, fresh, done, writeConnection](const QString& writtenKey, bool ok, const QString&) {
                    if (writtenKey != key)
                        return;
                    QObject::disconnect(*writeConnection);
                    // Only a secret the store kept may encrypt a backup.
                    done(ok ? fresh : QString());
                });
            store->writeSecret(key, fresh);
        });
    store->readSecret(key);
}
