#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

// The program's secrets (login passwords, room passphrases, the recovery-backup
// secret) live in the platform's secret store, never in the settings file.
// Reads and writes are asynchronous; every value that has been loaded or set is
// also kept in memory so callers that need it synchronously can read it.
// When no secret service is reachable nothing falls back to a file: the
// operation fails and the caller is told through the result signal.
class SecretStore : public QObject
{
    Q_OBJECT
public:
    explicit SecretStore(QObject* parent = nullptr);
    ~SecretStore() override;

    // Key names of the secrets the program keeps. A remembered login password
    // belongs to one account on one server host: stored under both, it is
    // never offered to another server the account is pointed at.
    static QString loginPasswordKey(const QString& accountKey, const QString& host);
    // Where earlier builds kept login passwords, without the server: such
    // entries are never read, only removed.
    static QString legacyLoginPasswordKey(const QString& accountKey);
    static QString legacyLastLoginPasswordKey();
    static QString roomPassphraseKey(const QString& roomCookie);
    static QString recoveryBackupSecretKey();

    // Asynchronous operations; each answers with exactly one signal below,
    // always after the call has returned. A written value is in the memory
    // copy at once; when the keychain refuses it, the copy goes back to what
    // it was, and the caller may keep the value for the session with cacheOnly.
    void readSecret(const QString& key);
    void writeSecret(const QString& key, const QString& value);
    void removeSecret(const QString& key);

    // The in-memory copy of a secret loaded or set during this run.
    std::optional<QString> cachedSecret(const QString& key) const;
    // Every value of the in-memory copy; what leaves the program as text
    // (the diagnostics export) is scrubbed of them.
    QStringList cachedValues() const;
    // Remembers a value for this run only (used when the store is unavailable).
    void cacheOnly(const QString& key, const QString& value);

signals:
    // found is false when the store holds no such key; error is empty on success.
    void secretRead(const QString& key, const QString& value, bool found, const QString& error);
    void secretWritten(const QString& key, bool ok, const QString& error);
    void secretRemoved(const QString& key, bool ok, const QString& error);

private:
    QHash<QString, QString> m_cache;
};
