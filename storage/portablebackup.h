#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class SecretStore;

// The settings store as one password-encrypted text blob ("OCBACKUP1|salt|
// nonce|ciphertext"), and a rotation of automatic recovery backups. No
// instance: every call opens the settings store for its own duration.
class PortableBackup
{
    Q_DECLARE_TR_FUNCTIONS(PortableBackup)

public:
    PortableBackup() = delete;

    // The payload: every settings key except passwords and other secrets.
    static QByteArray exportJson();
    static QByteArray encrypt(const QByteArray& plain, const QString& password, QString* error);
    static QByteArray decrypt(const QByteArray& blob, const QString& password, QString* error);
    // What an import did with the keys of a backup whose values differ from
    // this machine's: written, or left as they are here. Keys whose values
    // already match appear in neither list.
    struct ImportSummary {
        QStringList restored;
        QStringList kept;
    };

    // Writes the backup's preference and appearance settings and the trust
    // records of peers this machine does not know yet. Everything else (the
    // login server, sign-in and account keys, secrets, other trust records)
    // stays as it is here, so a backup from elsewhere cannot redirect the
    // next sign-in or swap a peer's identity key.
    static bool importJson(const QByteArray& json, QString* error, ImportSummary* summary = nullptr);

    // Where automatic backups go: the data location + "/backups".
    static QString automaticBackupDirectory();

    // Writes one automatic backup encrypted with secret and keeps the five
    // newest of the account; returns their absolute paths, newest first.
    // With an empty secret it writes and deletes nothing and returns the
    // newest existing ones.
    static QStringList rotateAutomatic(const QString& account, const QString& secret,
                                       const QDateTime& now = QDateTime::currentDateTime());

    // The same, with the recovery secret taken from the secret store (created
    // there on first use). When the store cannot give or keep the secret, no
    // backup is written. done runs once, later, unless context is gone first.
    static void rotateAutomatic(SecretStore* store, const QString& account, QObject* context,
                                std::function<void(const QStringList& kept)> done);

    // The recovery secret of automatic backups from the secret store, created
    // and stored there on first use; empty when the store cannot give or keep
    // one. done runs once, later, unless context is gone first.
    static void recoverySecret(SecretStore* store, QObject* context, std::function<void(const QString& secret)> done);

    // 32 random bytes as 64 lower-case hexadecimal characters; empty when the
    // random source fails.
    static QString newRecoverySecret();
};
