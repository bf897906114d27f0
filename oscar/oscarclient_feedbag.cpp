// Feedbag family 0x0013: the server-stored buddy list, its edits, and the
// deny and icon items that deployed servers keep in it.

#include "oscar/oscarclient.h"
#include "oscar/oscarfields.h"
#include "oscar/peerkey.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <utility>

namespace {
constexpr quint16 ItemBuddy = 0x0000;
constexpr quint16 ItemGroup = 0x0001;
constexpr quint16 SnacFlagMoreFollows = 0x0001;
constexpr quint16 ItemDeny = 0x0003;
constexpr quint16 ItemPrivacySettings = 0x0004;
constexpr quint16 PrivacyModeTlv = 0x00CA;
constexpr quint16 ItemBuddyIcon = 0x0014;

constexpr quint16 FeedbagAdd = 0x0008;
constexpr quint16 FeedbagModify = 0x0009;
constexpr quint16 FeedbagDelete = 0x000A;

QByteArray feedbagItem(const QByteArray& name, quint16 groupId, quint16 itemId, quint16 type, const QByteArray& tlvs)
{
    OscarWriter item;
    item.u16(quint16(name.size())).bytes(name).u16(groupId).u16(itemId).u16(type);
    item.u16(quint16(tlvs.size())).bytes(tlvs);
    return item.data();
}

QByteArray feedbagItem(const OscarClient::FeedbagItem& stored)
{
    OscarWriter tlvs;
    for (auto it = stored.tlvs.constBegin(); it != stored.tlvs.constEnd(); ++it)
        tlvs.tlv(it.key(), it.value());
    return feedbagItem(stored.name.toUtf8(), stored.groupId, stored.itemId, stored.type, tlvs.data());
}

QByteArray idList(const QList<quint16>& ids)
{
    OscarWriter writer;
    for (quint16 id : ids)
        writer.u16(id);
    return writer.data();
}

QList<quint16> readIdList(const QByteArray& value)
{
    QList<quint16> ids;
    for (qsizetype pos = 0; pos + 1 < value.size(); pos += 2)
        ids.append(OscarClient::readU16(value, int(pos)));
    return ids;
}

quint64 nowMs()
{
    return quint64(QDateTime::currentMSecsSinceEpoch());
}

bool readFeedbagItem(OscarReader& reader, OscarClient::FeedbagItem& item)
{
    const QByteArray name = reader.bytes16();
    item.groupId = reader.u16();
    item.itemId = reader.u16();
    item.type = reader.u16();
    const QByteArray tlvs = reader.bytes16();
    if (!reader.ok())
        return false;
    item.name = QString::fromUtf8(name);
    item.tlvs = OscarClient::parseTlvs(tlvs, 0);
    return true;
}

// The items of one reply (version, count, items, last change), up to the
// first that does not fit.
QList<OscarClient::FeedbagItem> readFeedbagItems(const QByteArray& reply)
{
    QList<OscarClient::FeedbagItem> items;
    OscarReader reader(reply, 1);
    const quint16 count = reader.u16();
    for (int i = 0; i < count; ++i) {
        OscarClient::FeedbagItem item;
        if (!readFeedbagItem(reader, item))
            break;
        items.append(item);
    }
    return items;
}
}

QList<BuddyEntry> OscarClient::parseFeedbag(const QByteArray& data)
{
    if (data.size() <= 2)
        return {};
    return parseFeedbag(readFeedbagItems(data));
}

QList<BuddyEntry> OscarClient::parseFeedbag(const QList<FeedbagItem>& items)
{
    m_groups.clear();
    m_rootGroupIds.clear();
    m_hasRootGroup = false;
    m_denyItems.clear();
    m_privacyItem = {};
    m_iconItemId = 0;
    m_knownItemIds.clear();
    m_buddyItems.clear();

    QHash<quint16, QSet<quint16>> members;
    QHash<quint16, QString> groupNames;
    for (const FeedbagItem& item : items) {
        if (item.itemId != 0)
            m_knownItemIds.insert(item.itemId);
        if (item.type == ItemDeny) {
            m_denyItems.append({item.name.trimmed(), item.itemId});
            continue;
        }
        if (item.type == ItemBuddyIcon) {
            m_iconItemId = item.itemId;
            continue;
        }
        // A list should hold one; should it hold more, the first is edited.
        if (item.type == ItemPrivacySettings) {
            if (m_privacyItem.itemId == 0)
                m_privacyItem = item;
            continue;
        }
        if (item.type != ItemGroup)
            continue;
        const QString name = item.name.trimmed();
        if (name.isEmpty()) {
            if (item.groupId == 0) {
                m_hasRootGroup = true;
                m_rootGroupIds = readIdList(item.tlvs.value(0x00C8));
            }
            continue;
        }
        BuddyGroup group;
        group.name = name;
        group.groupId = item.groupId;
        group.memberIds = readIdList(item.tlvs.value(0x00C8));
        QSet<quint16>& set = members[item.groupId];
        for (quint16 id : group.memberIds)
            set.insert(id);
        groupNames.insert(item.groupId, name);
        m_groups.append(group);
    }
    emit buddyGroupsLoaded(m_groups);

    // Listed in the order of their keys, first item of each name wins. A
    // hash and one sort at the end cost far less than an ordered map for the
    // thousands of names a long-standing account collects.
    QSet<QString> seen;
    seen.reserve(items.size());
    QList<std::pair<QString, BuddyEntry>> byKey;
    for (const FeedbagItem& item : items) {
        if (item.type != ItemBuddy)
            continue;
        const QString name = item.name.trimmed();
        if (name.isEmpty())
            continue;
        BuddyEntry stored;
        stored.screenName = item.name;
        stored.alias = QString::fromUtf8(item.tlvs.value(0x0131)).trimmed();
        stored.groupId = item.groupId;
        stored.itemId = item.itemId;
        m_buddyItems.append(stored);
        const auto membership = members.constFind(item.groupId);
        if (membership == members.constEnd() || !membership->contains(item.itemId))
            continue;
        const QString key = PeerKey::of(name);
        if (seen.contains(key))
            continue;
        BuddyEntry entry;
        entry.screenName = name;
        entry.alias = QString::fromUtf8(item.tlvs.value(0x0131)).trimmed();
        entry.groupName = groupNames.value(item.groupId, QStringLiteral("Buddies"));
        entry.groupId = item.groupId;
        entry.itemId = item.itemId;
        seen.insert(key);
        byKey.append({key, entry});
    }
    std::sort(byKey.begin(), byKey.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<BuddyEntry> buddies;
    buddies.reserve(byKey.size());
    for (auto& keyed : byKey)
        buddies.append(std::move(keyed.second));
    return buddies;
}

QByteArray OscarClient::buildFeedbagBuddyItem(const QString& screenName, const QString& alias, quint16 groupId,
                                              quint16 itemId) const
{
    OscarWriter tlvs;
    const QString trimmedAlias = alias.trimmed();
    if (!trimmedAlias.isEmpty())
        tlvs.tlv(0x0131, trimmedAlias.toUtf8());
    return feedbagItem(screenName.toUtf8(), groupId, itemId, ItemBuddy, tlvs.data());
}

QByteArray OscarClient::buildFeedbagGroupItem(const QString& name, quint16 groupId, const QList<quint16>& memberIds) const
{
    OscarWriter tlvs;
    if (!memberIds.isEmpty())
        tlvs.tlv(0x00C8, idList(memberIds));
    return feedbagItem(name.trimmed().toUtf8(), groupId, 0x0000, ItemGroup, tlvs.data());
}

QStringList OscarClient::blockedScreenNames() const
{
    QStringList names;
    for (const FeedbagDenyItem& item : m_denyItems)
        names.append(item.screenName);
    return names;
}

OscarClient::PrivacyMode OscarClient::privacyMode() const
{
    const QByteArray mode = m_privacyItem.itemId != 0 ? m_privacyItem.tlvs.value(PrivacyModeTlv) : QByteArray();
    if (mode.size() != 1 || quint8(mode.at(0)) < quint8(PrivacyMode::AllowAll)
        || quint8(mode.at(0)) > quint8(PrivacyMode::BuddyListOnly))
        return PrivacyMode::AllowAll;
    return PrivacyMode(quint8(mode.at(0)));
}

QMap<quint16, QByteArray> OscarClient::privacySettingsFor(const QMap<quint16, QByteArray>& tlvs, bool denying)
{
    const QByteArray mode = tlvs.value(PrivacyModeTlv);
    const auto is = [&mode](PrivacyMode wanted) { return mode.size() == 1 && quint8(mode.at(0)) == quint8(wanted); };
    // Servers treat a missing or unknown mode as allowing everyone; the modes
    // 0x02, 0x03 and 0x05 already keep out more than the deny list does.
    const bool allowsEveryone = is(PrivacyMode::AllowAll)
        || !(is(PrivacyMode::DenyAll) || is(PrivacyMode::PermitList) || is(PrivacyMode::DenyList)
             || is(PrivacyMode::BuddyListOnly));
    QMap<quint16, QByteArray> result = tlvs;
    if (denying && allowsEveryone)
        result.insert(PrivacyModeTlv, QByteArray(1, char(PrivacyMode::DenyList)));
    else if (!denying && is(PrivacyMode::DenyList))
        result.insert(PrivacyModeTlv, QByteArray(1, char(PrivacyMode::AllowAll)));
    return result;
}

void OscarClient::appendPrivacySettingsEdit(QList<QPair<quint16, QByteArray>>& edits)
{
    const bool denying = !m_denyItems.isEmpty();
    if (m_privacyItem.itemId == 0) {
        // Without the item the server lets everyone through: nothing to undo.
        if (!denying)
            return;
        m_privacyItem.type = ItemPrivacySettings;
        m_privacyItem.itemId = newFeedbagItemId();
        m_knownItemIds.insert(m_privacyItem.itemId);
        m_privacyItem.tlvs = privacySettingsFor({}, true);
        edits.append({FeedbagAdd, feedbagItem(m_privacyItem)});
        return;
    }
    const QMap<quint16, QByteArray> tlvs = privacySettingsFor(m_privacyItem.tlvs, denying);
    if (tlvs == m_privacyItem.tlvs)
        return;
    m_privacyItem.tlvs = tlvs;
    edits.append({FeedbagModify, feedbagItem(m_privacyItem)});
}

void OscarClient::sendFeedbagEdit(const QList<QPair<quint16, QByteArray>>& edits)
{
    sendSnac(Snacs::FeedbagStartEdit, {});
    for (const auto& edit : edits)
        sendSnac(SnacId{Snacs::FeedbagStartEdit.family, edit.first}, edit.second);
    sendSnac(Snacs::FeedbagEndEdit, {});
}

quint16 OscarClient::newFeedbagItemId() const
{
    // Servers match deletions and updates by item id alone, so an id must be
    // free across the whole feedbag, not only in the target group.
    QSet<quint16> used = m_knownItemIds;
    for (const BuddyGroup& group : m_groups)
        for (quint16 id : group.memberIds)
            used.insert(id);
    for (const FeedbagDenyItem& item : m_denyItems)
        used.insert(item.itemId);
    if (m_privacyItem.itemId != 0)
        used.insert(m_privacyItem.itemId);
    if (m_iconItemId != 0)
        used.insert(m_iconItemId);

    quint32 candidate = (nowMs() & 0x7FFF) + 1;
    while (used.contains(quint16(candidate)))
        candidate = candidate >= 0xFFFF ? 1 : candidate + 1;
    return quint16(candidate);
}

quint16 OscarClient::newFeedbagGroupId() const
{
    // An id already in use would make the add overwrite that group on the
    // server, so the even candidates are walked past the groups we know.
    QSet<quint16> used(m_rootGroupIds.cbegin(), m_rootGroupIds.cend());
    for (const BuddyGroup& group : m_groups)
        used.insert(group.groupId);
    quint32 candidate = (nowMs() & 0x7FFE) + 2;
    while (used.contains(quint16(candidate)))
        candidate = candidate >= 0xFFFE ? 2 : candidate + 2;
    return quint16(candidate);
}

QList<quint16> OscarClient::rootGroupIdsWith(quint16 groupId) const
{
    QList<quint16> ids = m_rootGroupIds;
    for (const BuddyGroup& group : m_groups)
        if (!ids.contains(group.groupId))
            ids.append(group.groupId);
    if (groupId != 0 && !ids.contains(groupId))
        ids.append(groupId);
    return ids;
}

void OscarClient::hardRefreshBuddyList()
{
    if (!isOnline())
        return;
    setStage(QStringLiteral("SSI: hard refresh requested"));
    sendSnac(Snacs::FeedbagRightsRequest, {});
    sendSnac(Snacs::FeedbagQuery, {});
    sendSnac(Snacs::FeedbagActivate, {});
    sendSnac(Snacs::BuddyRightsRequest, {});
}

void OscarClient::addBuddy(const QString& screenName, const QString& groupName)
{
    if (!isOnline())
        return;
    const QString name = screenName.trimmed();
    if (name.isEmpty())
        return;
    QString wanted = groupName.trimmed();
    if (wanted.isEmpty())
        wanted = QStringLiteral("Buddies");

    int index = -1;
    for (int i = 0; i < m_groups.size(); ++i) {
        if (m_groups.at(i).name.compare(wanted, Qt::CaseInsensitive) == 0) {
            index = i;
            break;
        }
    }

    const quint16 itemId = newFeedbagItemId();
    m_knownItemIds.insert(itemId);

    if (index < 0) {
        // A new account's feedbag is empty: the group is created together with
        // its first buddy, and the root group lists it so other clients show it.
        BuddyGroup group;
        group.name = wanted;
        group.groupId = newFeedbagGroupId();
        group.memberIds = {itemId};
        const QList<quint16> rootIds = rootGroupIdsWith(group.groupId);

        QList<QPair<quint16, QByteArray>> edits;
        edits.append({FeedbagAdd, buildFeedbagGroupItem(group.name, group.groupId, group.memberIds)});
        edits.append({FeedbagAdd, buildFeedbagBuddyItem(name, QString(), group.groupId, itemId)});
        edits.append({m_hasRootGroup ? FeedbagModify : FeedbagAdd, buildFeedbagGroupItem(QString(), 0, rootIds)});
        sendFeedbagEdit(edits);

        m_hasRootGroup = true;
        m_rootGroupIds = rootIds;
        m_groups.append(group);
        emit buddyGroupsLoaded(m_groups);
        index = int(m_groups.size()) - 1;
    } else {
        BuddyGroup& group = m_groups[index];
        QList<quint16> memberIds = group.memberIds;
        memberIds.append(itemId);
        QList<QPair<quint16, QByteArray>> edits;
        edits.append({FeedbagAdd, buildFeedbagBuddyItem(name, QString(), group.groupId, itemId)});
        edits.append({FeedbagModify, buildFeedbagGroupItem(group.name, group.groupId, memberIds)});
        sendFeedbagEdit(edits);
        group.memberIds = memberIds;
    }

    const BuddyGroup& group = m_groups.at(index);
    BuddyEntry entry;
    entry.screenName = name;
    entry.groupName = group.name;
    entry.groupId = group.groupId;
    entry.itemId = itemId;
    m_buddyItems.append(entry);
    emit buddyAdded(entry);
    setStage(QStringLiteral("SSI: added %1 to %2 (groupId=%3 itemId=%4; membership synchronized)")
                 .arg(name, group.name)
                 .arg(group.groupId)
                 .arg(itemId));
}

void OscarClient::removeBuddy(const BuddyEntry& entry)
{
    if (!isOnline() || entry.screenName.trimmed().isEmpty() || entry.groupId == 0 || entry.itemId == 0)
        return;
    QList<QPair<quint16, QByteArray>> edits;
    edits.append({FeedbagDelete, buildFeedbagBuddyItem(entry.screenName, entry.alias, entry.groupId, entry.itemId)});
    for (const BuddyGroup& group : std::as_const(m_groups)) {
        if (group.groupId == entry.groupId) {
            QList<quint16> memberIds = group.memberIds;
            memberIds.removeAll(entry.itemId);
            edits.append({FeedbagModify, buildFeedbagGroupItem(group.name, group.groupId, memberIds)});
            break;
        }
    }
    sendFeedbagEdit(edits);
    for (BuddyGroup& group : m_groups)
        if (group.groupId == entry.groupId)
            group.memberIds.removeAll(entry.itemId);
    m_buddyItems.removeIf([&](const BuddyEntry& item) { return item.itemId == entry.itemId; });
    emit buddyRemoved(entry.screenName);
    setStage(QStringLiteral("SSI: removed buddy %1 and synchronized group membership").arg(entry.screenName));
}

void OscarClient::setBuddyAlias(const BuddyEntry& entry, const QString& alias)
{
    if (!isOnline() || entry.screenName.trimmed().isEmpty() || entry.groupId == 0 || entry.itemId == 0)
        return;
    sendFeedbagEdit({{FeedbagModify, buildFeedbagBuddyItem(entry.screenName, alias, entry.groupId, entry.itemId)}});
    for (BuddyEntry& item : m_buddyItems)
        if (item.itemId == entry.itemId)
            item.alias = alias.trimmed();
    setStage(QStringLiteral("SSI: alias for %1 synchronized").arg(entry.screenName));
}

void OscarClient::moveBuddy(const BuddyEntry& entry, const BuddyGroup& target)
{
    if (!isOnline() || entry.screenName.trimmed().isEmpty() || entry.groupId == 0 || entry.itemId == 0
        || target.groupId == 0)
        return;
    int targetIndex = -1;
    for (int i = 0; i < m_groups.size(); ++i) {
        if (m_groups.at(i).groupId == target.groupId) {
            targetIndex = i;
            break;
        }
    }
    if (targetIndex < 0)
        return;

    QList<QPair<quint16, QByteArray>> edits;
    edits.append({FeedbagDelete, buildFeedbagBuddyItem(entry.screenName, entry.alias, entry.groupId, entry.itemId)});
    for (BuddyGroup& group : m_groups) {
        if (group.groupId == entry.groupId) {
            group.memberIds.removeAll(entry.itemId);
            edits.append({FeedbagModify, buildFeedbagGroupItem(group.name, group.groupId, group.memberIds)});
            break;
        }
    }
    BuddyGroup& destination = m_groups[targetIndex];
    edits.append({FeedbagAdd, buildFeedbagBuddyItem(entry.screenName, entry.alias, destination.groupId, entry.itemId)});
    if (!destination.memberIds.contains(entry.itemId))
        destination.memberIds.append(entry.itemId);
    edits.append({FeedbagModify, buildFeedbagGroupItem(destination.name, destination.groupId, destination.memberIds)});
    sendFeedbagEdit(edits);
    // Other groups sharing the old id follow the same change.
    for (BuddyGroup& group : m_groups)
        if (group.groupId == entry.groupId && group.groupId != destination.groupId)
            group.memberIds.removeAll(entry.itemId);
    for (BuddyEntry& item : m_buddyItems)
        if (item.itemId == entry.itemId)
            item.groupId = destination.groupId;
    setStage(QStringLiteral("SSI: moved %1 to %2 and synchronized memberships").arg(entry.screenName, destination.name));
}

void OscarClient::createBuddyGroup(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (!isOnline() || trimmed.isEmpty())
        return;
    const quint16 groupId = newFeedbagGroupId();
    // The root group lists every group; one missing there is not shown by
    // other clients and may be dropped at the next sign-on.
    const QList<quint16> rootIds = rootGroupIdsWith(groupId);
    sendFeedbagEdit({{FeedbagAdd, buildFeedbagGroupItem(trimmed, groupId, {})},
                     {m_hasRootGroup ? FeedbagModify : FeedbagAdd, buildFeedbagGroupItem(QString(), 0, rootIds)}});
    m_hasRootGroup = true;
    m_rootGroupIds = rootIds;
    BuddyGroup group;
    group.name = trimmed;
    group.groupId = groupId;
    m_groups.append(group);
    emit buddyGroupsLoaded(m_groups);
    setStage(QStringLiteral("SSI: created group %1").arg(trimmed));
}

void OscarClient::renameBuddyGroup(const BuddyGroup& group, const QString& newName)
{
    const QString trimmed = newName.trimmed();
    if (!isOnline() || group.groupId == 0 || trimmed.isEmpty())
        return;
    sendFeedbagEdit({{FeedbagModify, buildFeedbagGroupItem(trimmed, group.groupId, group.memberIds)}});
    for (BuddyGroup& local : m_groups)
        if (local.groupId == group.groupId)
            local.name = trimmed;
    emit buddyGroupsLoaded(m_groups);
    setStage(QStringLiteral("SSI: renamed group %1 to %2").arg(group.name, newName));
}

void OscarClient::deleteBuddyGroup(const BuddyGroup& group)
{
    if (!isOnline() || group.groupId == 0)
        return;
    QList<QPair<quint16, QByteArray>> edits;
    // The group's buddies go with it: a buddy item left behind keeps the
    // server reporting that user's presence and brings them back on other
    // clients, although no group lists them any more.
    for (const BuddyEntry& item : std::as_const(m_buddyItems)) {
        if (item.groupId == group.groupId)
            edits.append({FeedbagDelete, buildFeedbagBuddyItem(item.screenName, item.alias, item.groupId, item.itemId)});
    }
    m_buddyItems.removeIf([&](const BuddyEntry& item) { return item.groupId == group.groupId; });
    edits.append({FeedbagDelete, buildFeedbagGroupItem(group.name, group.groupId, group.memberIds)});
    m_groups.removeIf([&](const BuddyGroup& local) { return local.groupId == group.groupId; });
    m_rootGroupIds.removeAll(group.groupId);
    // Every group item has item id 0 and servers delete by item id alone, so the
    // delete also takes the other groups and the root with it: store them again
    // in the same transaction.
    if (m_hasRootGroup)
        edits.append({FeedbagAdd, buildFeedbagGroupItem(QString(), 0, m_rootGroupIds)});
    for (const BuddyGroup& remaining : std::as_const(m_groups))
        edits.append({FeedbagAdd, buildFeedbagGroupItem(remaining.name, remaining.groupId, remaining.memberIds)});
    sendFeedbagEdit(edits);
    emit buddyGroupsLoaded(m_groups);
    setStage(QStringLiteral("SSI: deleted group %1").arg(group.name));
}

void OscarClient::setBlocked(const QString& screenName, bool blocked)
{
    const QByteArray name = OscarFields::screenName(screenName);
    if (!isOnline() || name.isEmpty())
        return;
    sendSnac(blocked ? Snacs::PrivacyBlock : Snacs::PrivacyUnblock, OscarWriter().bytes8(name).data());

    // Deployed servers ignore the privacy family and block through deny items.
    const QString denyName = QString::fromLatin1(name);
    const QString key = PeerKey::of(denyName);
    QList<QPair<quint16, QByteArray>> edits;
    if (blocked) {
        bool present = false;
        for (const FeedbagDenyItem& item : std::as_const(m_denyItems))
            present = present || PeerKey::of(item.screenName) == key;
        if (!present) {
            const quint16 itemId = newFeedbagItemId();
            m_knownItemIds.insert(itemId);
            edits.append({FeedbagAdd, feedbagItem(denyName.toUtf8(), 0, itemId, ItemDeny, {})});
            m_denyItems.append({denyName, itemId});
        }
    } else {
        for (qsizetype i = m_denyItems.size() - 1; i >= 0; --i) {
            const FeedbagDenyItem item = m_denyItems.at(i);
            if (PeerKey::of(item.screenName) != key)
                continue;
            edits.prepend({FeedbagDelete, feedbagItem(item.screenName.toUtf8(), 0, item.itemId, ItemDeny, {})});
            m_denyItems.removeAt(i);
        }
    }
    appendPrivacySettingsEdit(edits);
    if (!edits.isEmpty())
        sendFeedbagEdit(edits);
    setStage(QStringLiteral("PRIVACY: %1 %2").arg(blocked ? QStringLiteral("blocked") : QStringLiteral("unblocked"),
                                                 screenName));
}

void OscarClient::storeBuddyIconItem(const BuddyIconRef& icon)
{
    // Servers announce an icon to others only once the owner keeps it in the
    // feedbag as item "1" of type 0x0014.
    OscarWriter value;
    value.u8(0x01).u8(quint8(icon.hash.size())).bytes(icon.hash.left(255));
    const QByteArray tlvs = OscarWriter().tlv(0x00D5, value.data()).data();
    quint16 subtype = FeedbagModify;
    if (m_iconItemId == 0) {
        m_iconItemId = newFeedbagItemId();
        m_knownItemIds.insert(m_iconItemId);
        subtype = FeedbagAdd;
    }
    sendFeedbagEdit({{subtype, feedbagItem(QByteArrayLiteral("1"), 0, m_iconItemId, ItemBuddyIcon, tlvs)}});
}

void OscarClient::handleFeedbagError(const Snac& snac)
{
    emit errorOccurred(tr("SSI error 0x%1").arg(readU16(snac.data, 0), 4, 16, QLatin1Char('0')));
}

void OscarClient::handleFeedbagRightsReply(const Snac&)
{
    setStage(QStringLiteral("SSI: rights accepted"));
}

void OscarClient::handleFeedbagReply(const Snac& snac)
{
    // A list too large for one SNAC arrives in parts, all but the last flagged
    // "more follows". Each part alone would replace the list with its own
    // slice, so the parts' items are gathered and decoded as one reply.
    QList<BuddyEntry> buddies;
    if ((snac.flags & SnacFlagMoreFollows) || !m_feedbagPartItems.isEmpty()) {
        const QList<FeedbagItem> part = readFeedbagItems(snac.data);
        // The reply format counts items in 16 bits; a server that keeps
        // sending parts past that cannot be describing one list.
        if (m_feedbagPartItems.size() + part.size() <= 0xFFFF)
            m_feedbagPartItems += part;
        if (snac.flags & SnacFlagMoreFollows)
            return;
        buddies = parseFeedbag(std::exchange(m_feedbagPartItems, {}));
    } else {
        buddies = parseFeedbag(snac.data);
    }
    emit buddyListLoaded(buddies);
    setStage(QStringLiteral("SSI: loaded %1 buddies").arg(buddies.size()));
    // Earlier builds stored deny items without the mode that makes them count,
    // and other clients create the item allowing everyone: the people this
    // list shows as blocked would still see and reach the user.
    if (isOnline() && !m_denyItems.isEmpty()) {
        QList<QPair<quint16, QByteArray>> edits;
        appendPrivacySettingsEdit(edits);
        if (!edits.isEmpty())
            sendFeedbagEdit(edits);
    }
}

void OscarClient::handleFeedbagStatus(const Snac&)
{
    setStage(QStringLiteral("SSI: feedbag status received"));
}
