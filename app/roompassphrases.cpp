#include "app/roompassphrases.h"

#include "storage/secretstore.h"
#include "oscar/settingskeys.h"

#include <QSettings>

RoomPassphrases::RoomPassphrases(SecretStore* store, QObject* parent)
    : QObject(parent)
    , m_store(store)
{
    connect(store, &SecretStore::secretRead, this, &RoomPassphrases::onRead);
    connect(store, &SecretStore::secretWritten, this, &RoomPassphrases::onWritten);
    connect(store, &SecretStore::secretRemoved, this, &RoomPassphrases::onRemoved);
}

QString RoomPassphrases::cookieOf(const QString& key)
{
    static const int prefix = SecretStore::roomPassphraseKey(QString()).size();
    return key.mid(prefix);
}

QString RoomPassphrases::markerKey(const QString& roomCookie)
{
    return SettingsKeys::roomHasPassphraseGroup + roomCookie;
}

QString RoomPassphrases::passphrase(const QString& roomCookie) const
{
    return m_store->cachedSecret(SecretStore::roomPassphraseKey(roomCookie)).value_or(QString());
}

bool RoomPassphrases::load(const QString& roomCookie)
{
    if (m_known.contains(roomCookie))
        return false;
    if (!m_loading.contains(roomCookie)) {
        m_loading.insert(roomCookie);
        m_store->readSecret(SecretStore::roomPassphraseKey(roomCookie));
    }
    return true;
}

void RoomPassphrases::set(const QString& roomCookie, const QString& passphrase)
{
    const QString key = SecretStore::roomPassphraseKey(roomCookie);
    // What the user sets now is what this run uses, whatever an earlier
    // read still brings.
    m_known.insert(roomCookie);
    m_unavailable.remove(roomCookie);
    QSettings settings;
    if (passphrase.isEmpty())
        settings.remove(markerKey(roomCookie));
    else
        settings.setValue(markerKey(roomCookie), true);
    m_changes[key].append(Change{m_nextSerial++, passphrase});
    if (passphrase.isEmpty())
        m_store->removeSecret(key);
    else
        m_store->writeSecret(key, passphrase);
}

bool RoomPassphrases::takeChange(const QString& key, Change& change)
{
    const auto it = m_changes.find(key);
    if (it == m_changes.end() || it->isEmpty())
        return false;
    change = it->takeFirst();
    const bool latest = it->isEmpty();
    if (latest)
        m_changes.erase(it);
    return latest;
}

void RoomPassphrases::onRead(const QString& key, const QString& value, bool found, const QString& error)
{
    const QString cookie = cookieOf(key);
    if (key != SecretStore::roomPassphraseKey(cookie) || !m_loading.remove(cookie))
        return;
    // The read was asked before a change the user made meanwhile, and its
    // answer has put the keyring's older value into the memory copy.
    const auto pending = m_changes.constFind(key);
    if (pending != m_changes.constEnd() && !pending->isEmpty()) {
        m_store->cacheOnly(key, pending->last().passphrase);
    } else if ((!found || value.isEmpty()) && QSettings().value(markerKey(cookie), false).toBool()) {
        // A Secure Room whose passphrase did not come back must not quietly
        // turn into a plain one.
        m_unavailable.insert(cookie, error.isEmpty() ? tr("the keyring no longer holds it") : error);
    }
    m_known.insert(cookie);
    emit loaded(cookie);
}

void RoomPassphrases::onWritten(const QString& key, bool ok, const QString& error)
{
    Change change;
    if (!takeChange(key, change))
        return;
    if (ok) {
        m_sessionOnly.remove(key);
        return;
    }
    // The store has put the earlier value back; the user's choice holds for
    // this run all the same.
    m_store->cacheOnly(key, change.passphrase);
    m_sessionOnly.insert(key);
    emit notSaved(cookieOf(key), error);
}

void RoomPassphrases::onRemoved(const QString& key, bool ok, const QString& error)
{
    Change change;
    if (!takeChange(key, change))
        return;
    const bool stored = !m_sessionOnly.remove(key);
    if (!ok && stored)
        emit notRemoved(cookieOf(key), error);
}

#include "moc_roompassphrases.cpp"
