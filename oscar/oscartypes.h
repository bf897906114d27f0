#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>

// Plain records that the protocol client hands out through its signals.

// One buddy of the server-stored list. The presence fields are filled later by
// whoever shows the list; the client itself only fills the list fields.
struct BuddyEntry {
    QString screenName;
    QString alias;
    QString groupName = QStringLiteral("Buddies");
    quint16 groupId = 0;
    quint16 itemId = 0;
    bool online = false;
    bool away = false;
    int idleMinutes = 0;
};

// One named group of the server-stored list; member ids keep server order and
// duplicates, because every edit re-sends the list exactly as it stands.
struct BuddyGroup {
    QString name;
    quint16 groupId = 0;
    QList<quint16> memberIds;
};

// A buddy-icon reference. Only type 1 with a hash names an icon.
struct BuddyIconRef {
    quint16 type = 0;
    quint8 flags = 0;
    QByteArray hash;

    bool isUsable() const { return type == 1 && !hash.isEmpty(); }
};

// A decoded user-information reply.
struct BuddyProfile {
    QString screenName;
    int warningLevel = 0;
    bool away = false;
    int idleMinutes = 0;
    quint16 userClass = 0;
    quint32 memberSince = 0;
    quint32 onlineSince = 0;
    quint32 sessionLength = 0;
    QString profile;
    QString awayMessage;
    QStringList capabilities;
    QMap<quint16, QString> rawTlvs;
};

// Where another OSCAR service lives. An empty host means no answer came.
struct OscarServiceEndpoint {
    quint16 serviceFamily = 0;
    QString host;
    quint16 port = 5190;
    QByteArray cookie;
    // The redirect points to a TLS connection whose certificate carries tlsName.
    bool tls = false;
    QString tlsName;
};

Q_DECLARE_METATYPE(BuddyEntry)
Q_DECLARE_METATYPE(BuddyGroup)
Q_DECLARE_METATYPE(BuddyIconRef)
Q_DECLARE_METATYPE(BuddyProfile)
Q_DECLARE_METATYPE(OscarServiceEndpoint)

// Registers the records above (and their lists) for queued connections and
// QVariant; safe to call more than once.
void registerOscarMetaTypes();
