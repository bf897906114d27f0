// Feedbag family 0x0013: the server-stored buddy list, its edits, and the
// deny and icon items that deployed servers keep in it. What the list holds
// is the Feedbag's; the session sends its edits and tells what changed.

#include "oscar/oscarclient.h"
#include "oscar/oscarfields.h"

#include <QList>

namespace {
// Bit in a reply SNAC's flags that marks the feedbag reply as one part of several, with more parts
// still to come; handleFeedbagReply reads it to decide whether to gather parts.
constexpr quint16 SnacFlagMoreFollows = 0x0001;
}

QList<BuddyEntry> OscarClient::parseFeedbag(const QByteArray& data)
{
    // A reply of two bytes or fewer is taken as holding no items: the result is empty,
    // Feedbag::readItems is not called, and buddyGroupsLoaded is not emitted either.
    if (data.size() <= 2)
        return {};
    return parseFeedbag(Feedbag::readItems(data));
}

QList<BuddyEntry> OscarClient::parseFeedbag(const QList<FeedbagItem>& items)
{
    // m_feedbag takes the items as the session's whole list and returns its buddies. The groups
    // are announced only after loading, so listeners see the groups of the list just loaded.
    const QList<BuddyEntry> buddies = m_feedbag.load(items);
    emit buddyGroupsLoaded(m_feedbag.groups());
    return buddies;
}

QByteArray OscarClient::buildFeedbagBuddyItem(const QString& screenName, const QString& alias, quint16 groupId,
                                              quint16 itemId) const
{
    return Feedbag::buddyItem(screenName, alias, groupId, itemId);
}

QByteArray OscarClient::buildFeedbagGroupItem(const QString& name, quint16 groupId, const QList<quint16>& memberIds) const
{
    return Feedbag::groupItem(name, groupId, memberIds);
}

QStringList OscarClient::blockedScreenNames() const
{
    return m_feedbag.blockedScreenNames();
}

OscarClient::PrivacyMode OscarClient::privacyMode() const
{
    return m_feedbag.privacyMode();
}

QMap<quint16, QByteArray> OscarClient::privacySettingsFor(const QMap<quint16, QByteArray>& tlvs, bool denying)
{
    return Feedbag::privacySettingsFor(tlvs, denying);
}

void OscarClient::sendFeedbagEdit(const Feedbag::Edits& edits)
{
    // An empty edit list sends nothing, not even the start and end pair, so callers can pass on
    // whatever the Feedbag returned without checking it.
    if (edits.isEmpty())
        return;
    sendSnac(Snacs::FeedbagStartEdit, {});
    // Every edit goes between one start-edit and one end-edit SNAC. An edit's first member is the
    // subtype within the feedbag family, taken from FeedbagStartEdit, and its second member is the
    // body.
    for (const Feedbag::Edit& edit : edits)
        sendSnac(SnacId{Snacs::FeedbagStartEdit.family, edit.first}, edit.second);
    sendSnac(Snacs::FeedbagEndEdit, {});
}

void OscarClient::hardRefreshBuddyList()
{
    if (!isOnline())
        return;
    // The four requests go out in this order. The list itself comes back later through
    // handleFeedbagReply, and nothing is sent while offline.
    setStage(QStringLiteral("SSI: hard refresh requested"));
    sendSnac(Snacs::FeedbagRightsRequest, {});
    sendSnac(Snacs::FeedbagQuery, {});
    sendSnac(Snacs::FeedbagActivate, {});
    sendSnac(Snacs::BuddyRightsRequest, {});
}

void OscarClient::addBuddy(const QString& screenName, const QString& groupName)
{
    if (!isOnline() || screenName.trimmed().isEmpty())
        return;
    // The Feedbag chooses the ids and records the buddy. The group list is announced again only
    // when it reports a new group, and that happens before buddyAdded so the entry's group is
    // already known.
    const Feedbag::Added added = m_feedbag.addBuddy(screenName, groupName);
    sendFeedbagEdit(added.edits);
    if (added.newGroup)
        emit buddyGroupsLoaded(m_feedbag.groups());
    emit buddyAdded(added.entry);
    setStage(QStringLiteral("SSI: added %1 to %2 (groupId=%3 itemId=%4; membership synchronized)")
                 .arg(added.entry.screenName, added.entry.groupName)
                 .arg(added.entry.groupId)
                 .arg(added.entry.itemId));
}

void OscarClient::removeBuddy(const BuddyEntry& entry)
{
    // An entry with either id zero is refused, so only entries that carry both a group id and an
    // item id produce edits.
    if (!isOnline() || entry.screenName.trimmed().isEmpty() || entry.groupId == 0 || entry.itemId == 0)
        return;
    sendFeedbagEdit(m_feedbag.removeBuddy(entry));
    emit buddyRemoved(entry.screenName);
    setStage(QStringLiteral("SSI: removed buddy %1 and synchronized group membership").arg(entry.screenName));
}

void OscarClient::setBuddyAlias(const BuddyEntry& entry, const QString& alias)
{
    if (!isOnline() || entry.screenName.trimmed().isEmpty() || entry.groupId == 0 || entry.itemId == 0)
        return;
    sendFeedbagEdit(m_feedbag.setAlias(entry, alias));
    setStage(QStringLiteral("SSI: alias for %1 synchronized").arg(entry.screenName));
}

void OscarClient::moveBuddy(const BuddyEntry& entry, const BuddyGroup& target)
{
    if (!isOnline() || entry.screenName.trimmed().isEmpty() || entry.groupId == 0 || entry.itemId == 0
        || target.groupId == 0)
        return;
    QString destination;
    // The Feedbag fills destination with the target's name. An empty edit list means no SNAC and
    // no stage line.
    const Feedbag::Edits edits = m_feedbag.moveBuddy(entry, target, &destination);
    if (edits.isEmpty())
        return;
    sendFeedbagEdit(edits);
    setStage(QStringLiteral("SSI: moved %1 to %2 and synchronized memberships").arg(entry.screenName, destination));
}

void OscarClient::createBuddyGroup(const QString& name)
{
    if (!isOnline() || name.trimmed().isEmpty())
        return;
    sendFeedbagEdit(m_feedbag.createGroup(name));
    // The group list is announced even if the Feedbag returned no edits.
    emit buddyGroupsLoaded(m_feedbag.groups());
    setStage(QStringLiteral("SSI: created group %1").arg(name.trimmed()));
}

void OscarClient::renameBuddyGroup(const BuddyGroup& group, const QString& newName)
{
    if (!isOnline() || group.groupId == 0 || newName.trimmed().isEmpty())
        return;
    sendFeedbagEdit(m_feedbag.renameGroup(group, newName));
    emit buddyGroupsLoaded(m_feedbag.groups());
    setStage(QStringLiteral("SSI: renamed group %1 to %2").arg(group.name, newName));
}

void OscarClient::deleteBuddyGroup(const BuddyGroup& group)
{
    if (!isOnline() || group.groupId == 0)
        return;
    sendFeedbagEdit(m_feedbag.deleteGroup(group));
    emit buddyGroupsLoaded(m_feedbag.groups());
    setStage(QStringLiteral("SSI: deleted group %1").arg(group.name));
}

void OscarClient::setBlocked(const QString& screenName, bool blocked)
{
    // The screen name is normalised by OscarFields::screenName, and an empty result is refused.
    // Both the privacy SNAC and the deny-item edit use the normalised name, which the Feedbag
    // receives decoded as Latin-1.
    const QByteArray name = OscarFields::screenName(screenName);
    if (!isOnline() || name.isEmpty())
        return;
    sendSnac(blocked ? Snacs::PrivacyBlock : Snacs::PrivacyUnblock, OscarWriter().bytes8(name).data());
    // Deployed servers ignore the privacy family and block through deny items.
    sendFeedbagEdit(m_feedbag.setBlocked(QString::fromLatin1(name), blocked));
    setStage(QStringLiteral("PRIVACY: %1 %2").arg(blocked ? QStringLiteral("blocked") : QStringLiteral("unblocked"),
                                                 screenName));
}

void OscarClient::storeBuddyIconItem(const BuddyIconRef& icon)
{
    // This method does not check isOnline, unlike the other edit methods.
    sendFeedbagEdit(m_feedbag.storeIcon(icon));
}

void OscarClient::handleFeedbagError(const Snac& snac)
{
    // The code is the reply's first 16-bit word, written as four lowercase hex digits: 14 gives
    // "SSI error 0x000e".
    emit errorOccurred(tr("SSI error 0x%1").arg(readU16(snac.data, 0), 4, 16, QLatin1Char('0')));
}

void OscarClient::handleFeedbagRightsReply(const Snac&)
{
    setStage(QStringLiteral("SSI: rights accepted"));
}

void OscarClient::handleFeedbagReply(const Snac& snac)
{
    // Each part alone would replace the list with its own slice, so the
    // parts' items are gathered and decoded as one reply.
    QList<BuddyEntry> buddies;
    const bool moreFollows = snac.flags & SnacFlagMoreFollows;
    // A set flag starts or continues a gathering, and a gathering already under way takes in the
    // last part too, whose flag is clear. gatherPart returns false until that last part arrives.
    // For example, parts flagged 1, 1, 0 make the first two calls return early, and the third
    // decodes all the gathered items.
    if (moreFollows || m_feedbag.gatheringParts()) {
        QList<FeedbagItem> items;
        if (!m_feedbag.gatherPart(snac.data, moreFollows, items))
            return;
        buddies = parseFeedbag(items);
    } else {
        buddies = parseFeedbag(snac.data);
    }
    emit buddyListLoaded(buddies);
    setStage(QStringLiteral("SSI: loaded %1 buddies").arg(buddies.size()));
    // Earlier builds stored deny items without the mode that makes them count,
    // and other clients create the item allowing everyone: the people this
    // list shows as blocked would still see and reach the user.
    if (isOnline() && m_feedbag.blocksAnyone())
        sendFeedbagEdit(m_feedbag.privacySettingsEdits());
}

void OscarClient::handleFeedbagStatus(const Snac&)
{
    setStage(QStringLiteral("SSI: feedbag status received"));
}
