#include "storage/secretstore.h"
#include "oscar/settingskeys.h"

#include <qt6keychain/keychain.h>

namespace {

const QString kServiceName = QStringLiteral("Orvel Dora");

// Jobs have no parent: the keychain backend keeps a raw pointer to a running
// job until its answer arrives, so a job deleted along with its store would
// be answered in freed memory. Each job runs to its end and deletes itself;
// its finished connection has the store as context, so the answer for a store
// that is gone is dropped (a write still reaches the keychain).
// Jobs start from the event loop so every answer arrives after the call that
// asked for it returned, even when the keychain fails at once.
void startPrepared(QKeychain::Job* job)
{
    // Never let the keychain write secrets into a plain file as a fallback.
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    QMetaObject::invokeMethod(job, &QKeychain::Job::start, Qt::QueuedConnection);
}

} // namespace

SecretStore::SecretStore(QObject* parent)
    : QObject(parent)
{
}

SecretStore::~SecretStore() = default;

// The names match the settings keys these secrets would otherwise have had,
// so a secret is recognisable in the desktop's keyring manager.
QString SecretStore::loginPasswordKey(const QString& accountKey, const QString& host)
{
    // Host names compare without case. The port is left out: a server's
    // plain and TLS ports on one host sign in the same accounts.
    return QStringLiteral("accounts/%1/servers/%2/password").arg(accountKey, host.trimmed().toLower());
}

QString SecretStore::legacyLoginPasswordKey(const QString& accountKey)
{
    return SettingsKeys::accountsGroup + accountKey + QStringLiteral("/password");
}

QString SecretStore::legacyLastLoginPasswordKey()
{
    return SettingsKeys::legacyPassword;
}

QString SecretStore::roomPassphraseKey(const QString& roomCookie)
{
    return SettingsKeys::roomPassphraseGroup + roomCookie;
}

QString SecretStore::recoveryBackupSecretKey()
{
    return SettingsKeys::recoveryBackupSecret;
}

void SecretStore::readSecret(const QString& key)
{
    auto* job = new QKeychain::ReadPasswordJob(kServiceName);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [this, key](QKeychain::Job* finished) {
        auto* read = static_cast<QKeychain::ReadPasswordJob*>(finished);
        switch (read->error()) {
        case QKeychain::NoError:
            m_cache.insert(key, read->textData());
            emit secretRead(key, read->textData(), true, QString());
            break;
        case QKeychain::EntryNotFound:
            m_cache.remove(key);
            emit secretRead(key, QString(), false, QString());
            break;
        default:
            emit secretRead(key, QString(), false, read->errorString());
            break;
        }
    });
    startPrepared(job);
}

void SecretStore::writeSecret(const QString& key, const QString& value)
{
    // Readers that need the value at once (a room message arriving) see it
    // now. When the keychain refuses, the earlier value comes back: nothing
    // may pass for stored that is not (a recovery secret would be lost), and
    // the caller decides whether to keep it for the session with cacheOnly.
    const std::optional<QString> previous = cachedSecret(key);
    m_cache.insert(key, value);
    auto* job = new QKeychain::WritePasswordJob(kServiceName);
    job->setKey(key);
    job->setTextData(value);
    connect(job, &QKeychain::Job::finished, this, [this, key, value, previous](QKeychain::Job* finished) {
        if (finished->error() != QKeychain::NoError) {
            if (m_cache.value(key) == value) {
                if (previous)
                    m_cache.insert(key, *previous);
                else
                    m_cache.remove(key);
            }
            emit secretWritten(key, false, finished->errorString());
            return;
        }
        // A read queued before this write may have put the older value back.
        m_cache.insert(key, value);
        emit secretWritten(key, true, QString());
    });
    startPrepared(job);
}

void SecretStore::removeSecret(const QString& key)
{
    m_cache.remove(key);
    auto* job = new QKeychain::DeletePasswordJob(kServiceName);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [this, key](QKeychain::Job* finished) {
        // Removing what is not there leaves the store as asked.
        const bool ok = finished->error() == QKeychain::NoError
            || finished->error() == QKeychain::EntryNotFound;
        emit secretRemoved(key, ok, ok ? QString() : finished->errorString());
    });
    startPrepared(job);
}

QStringList SecretStore::cachedValues() const
{
    return m_cache.values();
}

std::optional<QString> SecretStore::cachedSecret(const QString& key) const
{
    const auto it = m_cache.constFind(key);
    if (it == m_cache.constEnd())
        return std::nullopt;
    return *it;
}

void SecretStore::cacheOnly(const QString& key, const QString& value)
{
    m_cache.insert(key, value);
}
