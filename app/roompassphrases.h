#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

class SecretStore;

// The shared passphrases of Secure Rooms, one per room cookie. They live in
// the secret store, never in the settings file; encrypting and decrypting a
// line reads the store's in-memory copy, which load() fills from the keyring
// when a room is joined. When the keyring cannot take a passphrase, it is
// kept for this run only and notSaved says so.
class RoomPassphrases : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RoomPassphrases)

public:
    explicit RoomPassphrases(SecretStore* store, QObject* parent = nullptr);

    // Empty when the room has none, or while its passphrase is still loading.
    QString passphrase(const QString& roomCookie) const;
    // Asks the keyring for the room's passphrase unless this run knows it
    // already. True when an answer is awaited: loaded follows, always later.
    bool load(const QString& roomCookie);
    bool isLoading(const QString& roomCookie) const { return m_loading.contains(roomCookie); }
    // Stores a passphrase; an empty one removes it. Takes effect at once.
    void set(const QString& roomCookie, const QString& passphrase);
    // The room was made a Secure Room here, but the keyring did not give its
    // passphrase back: the reason, or empty when nothing is missing. Such a
    // room must send nothing until the user enters or clears the passphrase.
    QString unavailableReason(const QString& roomCookie) const { return m_unavailable.value(roomCookie); }

signals:
    void loaded(const QString& roomCookie);
    // The keyring refused the passphrase; it lasts until the program ends.
    void notSaved(const QString& roomCookie, const QString& error);
    // The keyring still holds the passphrase that was cleared; a later run
    // would find it again.
    void notRemoved(const QString& roomCookie, const QString& error);

private:
    // One write or removal on its way to the keyring. The keyring answers
    // them in the order they were made, so the first pending change of a key
    // is the one an answer is about.
    struct Change
    {
        quint64 serial = 0;
        QString passphrase; // empty: a removal
    };

    static QString cookieOf(const QString& key);
    // The settings key that remembers, without the secret, that a room has a
    // passphrase; the keyring alone cannot tell "none" from "lost".
    static QString markerKey(const QString& roomCookie);
    // The change the answer is about, and whether no later one overrides it.
    bool takeChange(const QString& key, Change& change);
    void onRead(const QString& key, const QString& value, bool found, const QString& error);
    void onWritten(const QString& key, bool ok, const QString& error);
    void onRemoved(const QString& key, bool ok, const QString& error);

    SecretStore* m_store;
    QSet<QString> m_loading;            // cookies
    QSet<QString> m_known;              // cookies whose passphrase this run has settled
    QSet<QString> m_sessionOnly;        // keys the keyring does not hold
    QHash<QString, QString> m_unavailable; // cookie → why its passphrase is missing
    QHash<QString, QList<Change>> m_changes; // by key, oldest first
    quint64 m_nextSerial = 1;
};
