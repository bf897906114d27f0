#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QtGlobal>

class OscarReader;

// The rate classes an OSCAR server announces on a connection (generic service
// 0x0001/0x0007) and changes later (0x0001/0x000A), with the client's own copy
// of the server's moving average per class. The server keeps, per class,
//   level = (level × (window − 1) + ms since that class's last SNAC) / window,
// capped at the class's maximum; it drops SNACs while a class is under its
// limit level and disconnects under its disconnect level. A client that waits
// while its next SNAC would take the class under the alert level never meets
// either. Pure: the caller passes the time.
struct RateClass
{
    quint16 id = 0;
    quint32 window = 1;
    quint32 clearLevel = 0;
    quint32 alertLevel = 0;
    quint32 limitLevel = 0;
    quint32 disconnectLevel = 0;
    quint32 currentLevel = 0;
    quint32 maxLevel = 0;
    // Only on newer servers: ms since the last SNAC of the class, and a state byte.
    quint32 lastTime = 0;
    quint8 state = 0;

    bool operator==(const RateClass&) const = default;
};

class RateClasses
{
public:
    // Codes of a rate change.
    enum Change : quint16 { Changed = 1, Warning = 2, Limited = 3, Cleared = 4 };

    struct Send
    {
        quint16 family = 0;
        quint16 subtype = 0;
        qint64 atMs = 0;
    };

    // The classes and their pairs of 0x0001/0x0007; false (and nothing kept)
    // when the data is cut short. `atMs` is when it arrived.
    bool load(const QByteArray& data, qint64 atMs);
    // A class's new parameters of 0x0001/0x000A; false when malformed or for
    // an unknown class.
    bool applyChange(const QByteArray& data, qint64 atMs);
    // 0x0001/0x0008: the ids of the classes, acknowledged.
    QByteArray acknowledgement() const;

    bool isEmpty() const { return m_classes.isEmpty(); }
    QList<RateClass> classes() const;
    // 0 when the pair belongs to no class.
    quint16 classOf(quint16 family, quint16 subtype) const;
    bool isLimited(quint16 classId) const;

    // How long a SNAC of the pair must wait so that its class stays at or
    // over the alert level, 0 for now. A limited class waits until the server
    // clears it or its level is back over clear, when the server would.
    qint64 delayFor(quint16 family, quint16 subtype, qint64 atMs) const;
    void recordSend(quint16 family, quint16 subtype, qint64 atMs);

    // The level after a SNAC `elapsedMs` after the previous one.
    static quint32 nextLevel(const RateClass& rateClass, qint64 elapsedMs);
    // The smallest wait since the previous SNAC that keeps the level at or over `target`.
    static qint64 intervalFor(const RateClass& rateClass, quint32 target);

private:
    struct Entry
    {
        RateClass params;
        qint64 lastSendMs = 0;
        bool limited = false;
    };
    static bool readClass(OscarReader& reader, bool withState, RateClass& out);
    Entry* entry(quint16 classId);
    const Entry* entry(quint16 classId) const;

    QList<Entry> m_classes;
    QHash<quint32, quint16> m_members; // family << 16 | subtype -> class id
};
