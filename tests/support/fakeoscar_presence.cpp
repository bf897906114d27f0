/*
 * Keeps each signed-on session's view of its buddies in step with the server. Each session stores
 * under presence/known the normalised names it was last told are online. refresh recomputes, for
 * every viewer, which listed buddies are signed on and not blocked either way. It sends arrivals
 * for newly visible names and departures for vanished ones, then stores the new list. announce
 * resends one session's arrival only to viewers whose list already holds it. The install function
 * ties refresh to sign-on and close, clears per-session data when a session starts, and records
 * idle reports.
 */
#include "support/fakeoscarprotocol.h"

#include <QDateTime>
#include <QSet>
#include <QStringList>

// Presence as deployed servers send it: arrivals carry the display form of the
// name and repeat on every status change; departures carry the normalised
// name with only TLV 0x0001. Blocking hides two accounts from each other,
// under the account's privacy mode as such servers apply it.

namespace {
const QString KnownKey = QStringLiteral("presence/known");
const QString SignOnTimeKey = QStringLiteral("presence/signOnTime");

bool listsBuddy(const FakeOscarAccount* account, quint16 type, const QString& key)
{
    if (!account)
        return false;
    for (const FakeFeedbagItem& item : account->feedbag)
        if (item.type == type && FakeOscarServer::normalize(item.name) == key)
            return true;
    return false;
}

QString keyOf(const FakeOscarConnection& session)
{
    return FakeOscarServer::normalize(session.screenName());
}

// The icon announced to others: only the owner's feedbag item "1" of type
// 0x0014 makes it public, the upload alone does not.
QByteArray iconReference(const FakeOscarAccount* account)
{
    if (!account)
        return {};
    for (const FakeFeedbagItem& item : account->feedbag) {
        if (item.type != 0x0014 || item.name != QLatin1String("1"))
            continue;
        // TLV 0x00D5 is read as a flags byte and an 8-bit length-prefixed hash. Only the first
        // matching item counts: if it is unreadable or has an empty hash, no icon is announced.
        OscarReader reader(OscarWire::parseTlvs(item.tlvs).value(0x00D5));
        const quint8 flags = reader.u8();
        const QByteArray hash = reader.bytes8();
        if (!reader.ok() || hash.isEmpty())
            return {};
        OscarWriter reference;
        reference.u16(0x0001).u8(flags).bytes8(hash);
        return reference.data();
    }
    return {};
}

void sendArrival(FakeOscarConnection& to, FakeOscarConnection& about)
{
    to.sendSnac(Snacs::BuddyArrived, FakeOscarPresence::userInfoBlock(about));
}

void sendDeparture(FakeOscarConnection& to, const QString& key)
{
    OscarWriter info;
    // Name, warning level 0, one TLV, and that TLV is 0x0001 set to 0.
    info.bytes8(key.toLatin1()).u16(0).u16(1).tlvU16(0x0001, 0x0000);
    to.sendSnac(Snacs::BuddyDeparted, info.data());
}
}

QByteArray FakeOscarPresence::userInfoBlock(FakeOscarConnection& session)
{
    const FakeOscarAccount* account = session.account();
    const QVariantHash data = account ? account->data : QVariantHash();
    const bool away = !data.value(QStringLiteral("locate/4")).toByteArray().isEmpty();
    const quint32 idleSeconds = data.value(QStringLiteral("idleSeconds")).toUInt();
    const QByteArray capabilities = data.value(QStringLiteral("locate/5")).toByteArray();
    const QByteArray icon = iconReference(account);

    OscarWriter tlvs;
    // Starts at 3 for the three TLVs always written. Each optional TLV increments it so the count
    // field matches the TLVs that follow.
    int count = 3;
    tlvs.tlvU32(0x0003, session.properties().value(SignOnTimeKey).toUInt());
    tlvs.tlvU16(0x0001, away ? 0x0031 : 0x0011);
    tlvs.tlvU32(0x0006, 0);
    // Idle time is sent in whole minutes and only from 60 seconds up. For example, 150 seconds
    // gives 2, and 59 seconds sends no TLV 0x0004 at all.
    if (idleSeconds >= 60) {
        tlvs.tlvU16(0x0004, quint16(qMin<quint32>(idleSeconds / 60, 0xFFFF)));
        ++count;
    }
    if (!capabilities.isEmpty()) {
        tlvs.tlv(0x000D, capabilities);
        ++count;
    }
    if (!icon.isEmpty()) {
        tlvs.tlv(0x001D, icon);
        ++count;
    }
    OscarWriter info;
    // The stored warning level is truncated to 16 bits.
    info.bytes8(session.screenName().toLatin1()).u16(quint16(data.value(QStringLiteral("warningLevel")).toUInt()));
    info.u16(quint16(count)).bytes(tlvs.data());
    return info.data();
}

quint8 FakeOscarPresence::privacyMode(const FakeOscarAccount* account)
{
    if (!account)
        return 0x01;
    // Only the first item of type 0x0004 decides. TLV 0x00CA must be a single byte from 1 to 5;
    // anything else, like no item or no account, falls back to 0x01.
    for (const FakeFeedbagItem& item : account->feedbag) {
        if (item.type != 0x0004)
            continue;
        const QByteArray mode = OscarWire::parseTlvs(item.tlvs).value(0x00CA);
        return mode.size() == 1 && quint8(mode.at(0)) >= 0x01 && quint8(mode.at(0)) <= 0x05 ? quint8(mode.at(0)) : 0x01;
    }
    return 0x01;
}

bool FakeOscarPresence::shutsOut(const FakeOscarAccount* account, const QString& other)
{
    switch (privacyMode(account)) {
    case 0x02: // nobody
        return true;
    case 0x03: // only the permit list
        return !listsBuddy(account, 0x0002, other);
    case 0x04: // everyone but the deny list
        return listsBuddy(account, 0x0003, other);
    case 0x05: // only the buddy list
        return !listsBuddy(account, 0x0000, other);
    default: // everyone, whatever the deny list holds
        return false;
    }
}

bool FakeOscarPresence::blockedBetween(FakeOscarServer& server, const QString& first, const QString& second)
{
    const QString a = FakeOscarServer::normalize(first);
    const QString b = FakeOscarServer::normalize(second);
    // Either side's mode can hide the pair. If one account allows only its buddy list and the
    // other is not on it, neither sees the other.
    return shutsOut(server.account(a), b) || shutsOut(server.account(b), a);
}

void FakeOscarPresence::refresh(FakeOscarServer& server, FakeOscarConnection* leaving)
{
    QList<FakeOscarConnection*> sessions = server.sessions();
    // The leaving session is removed both as a viewer and as a candidate, so the others get its
    // departure while its object still exists.
    sessions.removeAll(leaving);
    for (FakeOscarConnection* viewer : std::as_const(sessions)) {
        const QStringList known = viewer->properties().value(KnownKey).toStringList();
        QStringList visible;
        for (FakeOscarConnection* other : std::as_const(sessions)) {
            const QString key = keyOf(*other);
            // Skips a second session under a name already seen, so the arrival uses the first
            // session's info. Also skips other sessions of the viewer's own name.
            if (other == viewer || visible.contains(key) || key == keyOf(*viewer))
                continue;
            // Visibility needs the name in the viewer's own buddy list. Being on the other side's
            // list has no effect.
            if (!listsBuddy(viewer->account(), 0x0000, key) || blockedBetween(server, keyOf(*viewer), key))
                continue;
            visible.append(key);
            if (!known.contains(key))
                sendArrival(*viewer, *other);
        }
        // Names dropped from view get a departure. The stored list is then replaced, so the next
        // refresh diffs against what was just sent.
        for (const QString& key : known)
            if (!visible.contains(key))
                sendDeparture(*viewer, key);
        viewer->properties().insert(KnownKey, visible);
    }
}

void FakeOscarPresence::announce(FakeOscarServer& server, FakeOscarConnection& changed)
{
    const QString key = keyOf(changed);
    for (FakeOscarConnection* viewer : server.sessions()) {
        // Visibility is not recomputed here. A viewer that does not already know the name gets
        // nothing.
        if (viewer != &changed && viewer->properties().value(KnownKey).toStringList().contains(key))
            sendArrival(*viewer, changed);
    }
}

void FakeOscarFamilies::installPresence(FakeOscarServer& server)
{
    // Profile, away message, capabilities and idle time belong to a session:
    // deployed servers forget them when the account signs on again.
    QObject::connect(&server, &FakeOscarServer::sessionStarting, &server, [](FakeOscarConnection* session) {
        FakeOscarAccount* account = session->account();
        if (!account)
            return;
        // keys() returns a copy, so removing entries inside the loop does not disturb the
        // iteration.
        account->data.remove(QStringLiteral("idleSeconds"));
        for (const QString& key : account->data.keys())
            if (key.startsWith(QLatin1String("locate/")))
                account->data.remove(key);
    });
    QObject::connect(&server, &FakeOscarServer::sessionSignedOn, &server, [&server](FakeOscarConnection* session) {
        // Recorded before refresh so that the arrivals it sends carry this time in TLV 0x0003.
        session->properties().insert(SignOnTimeKey, quint32(QDateTime::currentSecsSinceEpoch()));
        FakeOscarPresence::refresh(server);
    });
    QObject::connect(&server, &FakeOscarServer::connectionClosed, &server, [&server](FakeOscarConnection* connection) {
        // Connections that never signed on change nobody's view, so only signed-on ones trigger a
        // refresh.
        if (connection->isSignedOn())
            FakeOscarPresence::refresh(server, connection);
    });
    // Idle time is part of the arrival, so a change is announced again.
    server.registerFamily(SnacFamily::Service, [&server](FakeOscarConnection& connection, const OscarSnac& snac) {
        if (snac.subtype == Snacs::ServiceSetStatus.subtype) // accepted, nothing to keep
            return true;
        if (snac.subtype != Snacs::ServiceSetIdle.subtype)
            return false;
        OscarReader reader(snac.data);
        const quint32 seconds = reader.u32();
        if (!reader.ok()) {
            connection.abort();
            return true;
        }
        if (FakeOscarAccount* account = connection.account())
            account->data.insert(QStringLiteral("idleSeconds"), seconds);
        FakeOscarPresence::announce(server, connection);
        return true;
    });
}
