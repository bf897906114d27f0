/*
 * Keeps a local copy of the server-stored buddy list (groups, buddies, deny entries, privacy
 * settings and the icon reference) and turns each change into a list of insert, update and delete
 * edits in the server's item format. readItems and gatherPart assemble a list reply that arrives
 * in parts. load() rebuilds all local state from it and returns the buddies their group lists.
 * Each editing method updates the local copy and returns its edits in the order it built them, so
 * the copy has to be loaded before edits mean anything. New item and group ids are picked against
 * every id the copy knows.
 */
#include "oscar/feedbag.h"

#include "oscar/oscarcodec.h"
#include "oscar/peerkey.h"
#include "oscar/snacs.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <utility>

namespace {
constexpr quint16 ItemBuddy = 0x0000;
constexpr quint16 ItemGroup = 0x0001;
constexpr quint16 ItemDeny = 0x0003;
constexpr quint16 ItemPrivacySettings = 0x0004;
constexpr quint16 ItemBuddyIcon = 0x0014;
constexpr quint16 MembersTlv = 0x00C8;
constexpr quint16 AliasTlv = 0x0131;
constexpr quint16 PrivacyModeTlv = 0x00CA;
constexpr quint16 IconHashTlv = 0x00D5;

// Each edit pairs one of these subtypes with one serialized item.
constexpr quint16 Add = Snacs::FeedbagInsert.subtype;
constexpr quint16 Change = Snacs::FeedbagUpdate.subtype;
constexpr quint16 Remove = Snacs::FeedbagDelete.subtype;

// The layout is a 16-bit name length and the name, then group id, item id and type, then a 16-bit
// TLV length and the TLVs.
QByteArray item(const QByteArray& name, quint16 groupId, quint16 itemId, quint16 type, const QByteArray& tlvs)
{
    OscarWriter item;
    item.u16(quint16(name.size())).bytes(name).u16(groupId).u16(itemId).u16(type);
    item.u16(quint16(tlvs.size())).bytes(tlvs);
    return item.data();
}

// The stored TLVs are written back in ascending type order, because QMap iterates by key.
QByteArray item(const Feedbag::Item& stored)
{
    OscarWriter tlvs;
    for (auto it = stored.tlvs.constBegin(); it != stored.tlvs.constEnd(); ++it)
        tlvs.tlv(it.key(), it.value());
    return item(stored.name.toUtf8(), stored.groupId, stored.itemId, stored.type, tlvs.data());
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
    // A trailing odd byte is no id.
    QList<quint16> ids;
    OscarReader reader(value);
    while (reader.remaining() >= 2)
        ids.append(reader.u16());
    return ids;
}

// Used only as a starting point for the id searches below.
quint64 nowMs()
{
    return quint64(QDateTime::currentMSecsSinceEpoch());
}

// All fields are read before ok is checked. On failure, the group id, item id and type may already
// hold partial values, while the name and TLVs stay untouched.
bool readItem(OscarReader& reader, Feedbag::Item& item)
{
    const QByteArray name = reader.bytes16();
    item.groupId = reader.u16();
    item.itemId = reader.u16();
    item.type = reader.u16();
    const QByteArray tlvs = reader.bytes16();
    if (!reader.ok())
        return false;
    item.name = QString::fromUtf8(name);
    item.tlvs = OscarWire::parseTlvs(tlvs, 0);
    return true;
}
} // namespace

QList<Feedbag::Item> Feedbag::readItems(const QByteArray& reply)
{
    QList<Item> items;
    OscarReader reader(reply, 1);
    const quint16 count = reader.u16();
    // If the count claims more items than are present, reading stops at the first one that does
    // not read completely and keeps those before it.
    for (int i = 0; i < count; ++i) {
        Item item;
        if (!readItem(reader, item))
            break;
        items.append(item);
    }
    return items;
}

// Parts accumulate in m_partItems until one arrives without moreFollows. That call hands over
// everything gathered, empties the buffer for the next reply and returns true. Earlier calls
// return false and leave items alone. A part that would push the total past 65535 is dropped
// whole.
bool Feedbag::gatherPart(const QByteArray& reply, bool moreFollows, QList<Item>& items)
{
    const QList<Item> part = readItems(reply);
    // The reply format counts items in 16 bits; a server that keeps sending
    // parts past that cannot be describing one list.
    if (m_partItems.size() + part.size() <= 0xFFFF)
        m_partItems += part;
    if (moreFollows)
        return false;
    items = std::exchange(m_partItems, {});
    return true;
}

QList<BuddyEntry> Feedbag::load(const QList<Item>& items)
{
    // Every piece of state is reset first, so a reload never mixes with an earlier list.
    m_groups.clear();
    m_rootGroupIds.clear();
    m_hasRootGroup = false;
    m_denyItems.clear();
    m_privacyItem = {};
    m_iconItemId = 0;
    m_knownItemIds.clear();
    m_buddyItems.clear();

    // Maps a group id to the item ids in that group's members TLV. A buddy is returned only if its
    // own group lists its item id.
    QHash<quint16, QSet<quint16>> members;
    QHash<quint16, QString> groupNames;
    for (const Item& item : items) {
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
            // An unnamed group is taken as the root only when its group id is 0. Other unnamed
            // groups are skipped entirely.
            if (item.groupId == 0) {
                m_hasRootGroup = true;
                m_rootGroupIds = readIdList(item.tlvs.value(MembersTlv));
            }
            continue;
        }
        BuddyGroup group;
        group.name = name;
        group.groupId = item.groupId;
        group.memberIds = readIdList(item.tlvs.value(MembersTlv));
        QSet<quint16>& set = members[item.groupId];
        for (quint16 id : group.memberIds)
            set.insert(id);
        groupNames.insert(item.groupId, name);
        m_groups.append(group);
    }
    // Groups show in the order the root group lists them, as other clients
    // show them; a reply lists items in whatever order the server keeps them.
    // Groups the root does not list follow, in reply order.
    std::stable_sort(m_groups.begin(), m_groups.end(), [this](const BuddyGroup& a, const BuddyGroup& b) {
        // With root ids [7, 3] and groups in reply order 3, 9, 7, the result is 7, 3, 9. Group 9
        // is unlisted, so its rank is 2, the list size, which places it after every listed group.
        const qsizetype left = m_rootGroupIds.indexOf(a.groupId);
        const qsizetype right = m_rootGroupIds.indexOf(b.groupId);
        return (left < 0 ? m_rootGroupIds.size() : left) < (right < 0 ? m_rootGroupIds.size() : right);
    });

    // Listed in the order of their keys, first item of each name wins. A
    // hash and one sort at the end cost far less than an ordered map for the
    // thousands of names a long-standing account collects.
    QSet<QString> seen;
    seen.reserve(items.size());
    QList<std::pair<QString, BuddyEntry>> byKey;
    for (const Item& item : items) {
        if (item.type != ItemBuddy)
            continue;
        const QString name = item.name.trimmed();
        if (name.isEmpty())
            continue;
        // Every named buddy item is kept in m_buddyItems with its untrimmed name, even one no
        // group lists, so deleteGroup and removeBuddy still reach it. Only listed buddies are
        // returned.
        BuddyEntry stored;
        stored.screenName = item.name;
        stored.alias = QString::fromUtf8(item.tlvs.value(AliasTlv)).trimmed();
        stored.groupId = item.groupId;
        stored.itemId = item.itemId;
        m_buddyItems.append(stored);
        const auto membership = members.constFind(item.groupId);
        if (membership == members.constEnd() || !membership->contains(item.itemId))
            continue;
        // Duplicates are found by PeerKey, so two items whose names map to the same key give one
        // entry, the first in reply order.
        const QString key = PeerKey::of(name);
        if (seen.contains(key))
            continue;
        BuddyEntry entry;
        entry.screenName = name;
        entry.alias = QString::fromUtf8(item.tlvs.value(AliasTlv)).trimmed();
        entry.groupName = groupNames.value(item.groupId, QStringLiteral("Buddies"));
        entry.groupId = item.groupId;
        entry.itemId = item.itemId;
        seen.insert(key);
        byKey.append({key, entry});
    }
    // Keys are unique after the seen check, so this order is total and stable sorting is not
    // needed.
    std::sort(byKey.begin(), byKey.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<BuddyEntry> buddies;
    buddies.reserve(byKey.size());
    for (auto& keyed : byKey)
        buddies.append(std::move(keyed.second));
    return buddies;
}

// A blank alias writes no alias TLV at all, rather than an empty one.
QByteArray Feedbag::buddyItem(const QString& screenName, const QString& alias, quint16 groupId, quint16 itemId)
{
    OscarWriter tlvs;
    const QString trimmedAlias = alias.trimmed();
    if (!trimmedAlias.isEmpty())
        tlvs.tlv(AliasTlv, trimmedAlias.toUtf8());
    return item(screenName.toUtf8(), groupId, itemId, ItemBuddy, tlvs.data());
}

// Group items always carry item id 0, and an empty member list writes no members TLV. The root
// group is this item with an empty name and group id 0.
QByteArray Feedbag::groupItem(const QString& name, quint16 groupId, const QList<quint16>& memberIds)
{
    OscarWriter tlvs;
    if (!memberIds.isEmpty())
        tlvs.tlv(MembersTlv, idList(memberIds));
    return item(name.trimmed().toUtf8(), groupId, 0x0000, ItemGroup, tlvs.data());
}

QStringList Feedbag::blockedScreenNames() const
{
    QStringList names;
    for (const DenyItem& item : m_denyItems)
        names.append(item.screenName);
    return names;
}

Feedbag::PrivacyMode Feedbag::privacyMode() const
{
    const QByteArray mode = m_privacyItem.itemId != 0 ? m_privacyItem.tlvs.value(PrivacyModeTlv) : QByteArray();
    // No privacy item, or a value that is not exactly one byte within AllowAll..BuddyListOnly,
    // reads as AllowAll.
    if (mode.size() != 1 || quint8(mode.at(0)) < quint8(PrivacyMode::AllowAll)
        || quint8(mode.at(0)) > quint8(PrivacyMode::BuddyListOnly))
        return PrivacyMode::AllowAll;
    return PrivacyMode(quint8(mode.at(0)));
}

QMap<quint16, QByteArray> Feedbag::privacySettingsFor(const QMap<quint16, QByteArray>& tlvs, bool denying)
{
    const QByteArray mode = tlvs.value(PrivacyModeTlv);
    const auto is = [&mode](PrivacyMode wanted) { return mode.size() == 1 && quint8(mode.at(0)) == quint8(wanted); };
    // Servers treat a missing or unknown mode as allowing everyone; the modes
    // 0x02, 0x03 and 0x05 already keep out more than the deny list does.
    const bool allowsEveryone = is(PrivacyMode::AllowAll)
        || !(is(PrivacyMode::DenyAll) || is(PrivacyMode::PermitList) || is(PrivacyMode::DenyList)
             || is(PrivacyMode::BuddyListOnly));
    // This only ever switches between allowing everyone and DenyList. Blocking turns an allow-all,
    // missing or unknown mode into DenyList, and clearing the last block turns DenyList back into
    // AllowAll. All other modes and TLVs are kept.
    QMap<quint16, QByteArray> result = tlvs;
    if (denying && allowsEveryone)
        result.insert(PrivacyModeTlv, QByteArray(1, char(PrivacyMode::DenyList)));
    else if (!denying && is(PrivacyMode::DenyList))
        result.insert(PrivacyModeTlv, QByteArray(1, char(PrivacyMode::AllowAll)));
    return result;
}

Feedbag::Edits Feedbag::privacySettingsEdits()
{
    // Denying means at least one deny item remains. An existing item yields a Change only when its
    // TLVs actually differ, so calling this again right away gives no edits.
    const bool denying = !m_denyItems.isEmpty();
    if (m_privacyItem.itemId == 0) {
        // Without the item the server lets everyone through: nothing to undo.
        if (!denying)
            return {};
        // A new item gets a fresh id, recorded as known, and the DenyList mode.
        m_privacyItem.type = ItemPrivacySettings;
        m_privacyItem.itemId = newItemId();
        m_knownItemIds.insert(m_privacyItem.itemId);
        m_privacyItem.tlvs = privacySettingsFor({}, true);
        return {{Add, item(m_privacyItem)}};
    }
    const QMap<quint16, QByteArray> tlvs = privacySettingsFor(m_privacyItem.tlvs, denying);
    if (tlvs == m_privacyItem.tlvs)
        return {};
    m_privacyItem.tlvs = tlvs;
    return {{Change, item(m_privacyItem)}};
}

quint16 Feedbag::newItemId() const
{
    // Servers match deletions and updates by item id alone, so an id must be
    // free across the whole feedbag, not only in the target group.
    QSet<quint16> used = m_knownItemIds;
    for (const BuddyGroup& group : m_groups)
        for (quint16 id : group.memberIds)
            used.insert(id);
    for (const DenyItem& item : m_denyItems)
        used.insert(item.itemId);
    if (m_privacyItem.itemId != 0)
        used.insert(m_privacyItem.itemId);
    if (m_iconItemId != 0)
        used.insert(m_iconItemId);

    // The start is 1..32768 from the clock, and the search walks upward, wrapping from 65535 to 1,
    // so 0 is never returned. A clock value ending in 0x7FFF starts at 0x8000.
    quint32 candidate = (nowMs() & 0x7FFF) + 1;
    while (used.contains(quint16(candidate)))
        candidate = candidate >= 0xFFFF ? 1 : candidate + 1;
    return quint16(candidate);
}

quint16 Feedbag::newGroupId() const
{
    // An id already in use would make the add overwrite that group on the
    // server, so the even candidates are walked past the groups we know.
    QSet<quint16> used(m_rootGroupIds.cbegin(), m_rootGroupIds.cend());
    for (const BuddyGroup& group : m_groups)
        used.insert(group.groupId);
    // Candidates start even, in 2..0x8000, step by 2 and wrap from 0xFFFE to 2, so the root's 0
    // and odd ids are never picked.
    quint32 candidate = (nowMs() & 0x7FFE) + 2;
    while (used.contains(quint16(candidate)))
        candidate = candidate >= 0xFFFE ? 2 : candidate + 2;
    return quint16(candidate);
}

QList<quint16> Feedbag::rootGroupIdsWith(quint16 groupId) const
{
    // The root's order is kept, then known groups it misses are appended, then the new id. For
    // root [4], groups 4 and 6, and new id 8, the result is [4, 6, 8].
    QList<quint16> ids = m_rootGroupIds;
    for (const BuddyGroup& group : m_groups)
        if (!ids.contains(group.groupId))
            ids.append(group.groupId);
    if (groupId != 0 && !ids.contains(groupId))
        ids.append(groupId);
    return ids;
}

Feedbag::Added Feedbag::addBuddy(const QString& screenName, const QString& groupName)
{
    const QString name = screenName.trimmed();
    if (name.isEmpty())
        return {};
    QString wanted = groupName.trimmed();
    if (wanted.isEmpty())
        wanted = QStringLiteral("Buddies");

    int index = -1;
    for (int i = 0; i < m_groups.size(); ++i) {
        // Group names match without regard to case, so "buddies" joins an existing "Buddies"
        // group.
        if (m_groups.at(i).name.compare(wanted, Qt::CaseInsensitive) == 0) {
            index = i;
            break;
        }
    }

    const quint16 itemId = newItemId();
    // The id is recorded as known at once, so a later call in the same session cannot pick it
    // again.
    m_knownItemIds.insert(itemId);

    Added added;
    if (index < 0) {
        // A new account's feedbag is empty: the group is created together with
        // its first buddy, and the root group lists it so other clients show it.
        BuddyGroup group;
        group.name = wanted;
        group.groupId = newGroupId();
        group.memberIds = {itemId};
        const QList<quint16> rootIds = rootGroupIdsWith(group.groupId);

        added.edits.append({Add, groupItem(group.name, group.groupId, group.memberIds)});
        added.edits.append({Add, buddyItem(name, QString(), group.groupId, itemId)});
        // The root gets a Change when the list already had one, and an Add otherwise. The edit
        // order is group, buddy, root.
        added.edits.append({m_hasRootGroup ? Change : Add, groupItem(QString(), 0, rootIds)});

        m_hasRootGroup = true;
        m_rootGroupIds = rootIds;
        m_groups.append(group);
        added.newGroup = true;
        index = int(m_groups.size()) - 1;
    } else {
        BuddyGroup& group = m_groups[index];
        QList<quint16> memberIds = group.memberIds;
        memberIds.append(itemId);
        // For an existing group the buddy is added first, then the group's member list is changed
        // to include the new id.
        added.edits.append({Add, buddyItem(name, QString(), group.groupId, itemId)});
        added.edits.append({Change, groupItem(group.name, group.groupId, memberIds)});
        group.memberIds = memberIds;
    }

    const BuddyGroup& group = m_groups.at(index);
    added.entry.screenName = name;
    added.entry.groupName = group.name;
    added.entry.groupId = group.groupId;
    added.entry.itemId = itemId;
    m_buddyItems.append(added.entry);
    return added;
}

Feedbag::Edits Feedbag::removeBuddy(const BuddyEntry& entry)
{
    Edits edits;
    // The delete is built from the entry as given. The first group with that id gets a Change
    // without the item id, and an unknown group leaves only the delete. The local copy then drops
    // the id from every group with that group id.
    edits.append({Remove, buddyItem(entry.screenName, entry.alias, entry.groupId, entry.itemId)});
    for (const BuddyGroup& group : std::as_const(m_groups)) {
        if (group.groupId == entry.groupId) {
            QList<quint16> memberIds = group.memberIds;
            memberIds.removeAll(entry.itemId);
            edits.append({Change, groupItem(group.name, group.groupId, memberIds)});
            break;
        }
    }
    for (BuddyGroup& group : m_groups)
        if (group.groupId == entry.groupId)
            group.memberIds.removeAll(entry.itemId);
    m_buddyItems.removeIf([&](const BuddyEntry& item) { return item.itemId == entry.itemId; });
    return edits;
}

Feedbag::Edits Feedbag::setAlias(const BuddyEntry& entry, const QString& alias)
{
    // The local alias is stored trimmed. An empty alias sends the item without an alias TLV.
    for (BuddyEntry& item : m_buddyItems)
        if (item.itemId == entry.itemId)
            item.alias = alias.trimmed();
    return {{Change, buddyItem(entry.screenName, alias, entry.groupId, entry.itemId)}};
}

Feedbag::Edits Feedbag::moveBuddy(const BuddyEntry& entry, const BuddyGroup& target, QString* targetName)
{
    int targetIndex = -1;
    for (int i = 0; i < m_groups.size(); ++i) {
        if (m_groups.at(i).groupId == target.groupId) {
            targetIndex = i;
            break;
        }
    }
    // A target group not known locally gives no edits and changes nothing.
    if (targetIndex < 0)
        return {};

    Edits edits;
    // The item is deleted from the old group and added to the target under the same item id, and
    // both member lists are changed. A move within one group deletes and re-adds the item, and the
    // group ends with the id listed once.
    edits.append({Remove, buddyItem(entry.screenName, entry.alias, entry.groupId, entry.itemId)});
    for (BuddyGroup& group : m_groups) {
        if (group.groupId == entry.groupId) {
            group.memberIds.removeAll(entry.itemId);
            edits.append({Change, groupItem(group.name, group.groupId, group.memberIds)});
            break;
        }
    }
    BuddyGroup& destination = m_groups[targetIndex];
    edits.append({Add, buddyItem(entry.screenName, entry.alias, destination.groupId, entry.itemId)});
    if (!destination.memberIds.contains(entry.itemId))
        destination.memberIds.append(entry.itemId);
    edits.append({Change, groupItem(destination.name, destination.groupId, destination.memberIds)});
    // Other groups sharing the old id follow the same change.
    for (BuddyGroup& group : m_groups)
        if (group.groupId == entry.groupId && group.groupId != destination.groupId)
            group.memberIds.removeAll(entry.itemId);
    for (BuddyEntry& item : m_buddyItems)
        if (item.itemId == entry.itemId)
            item.groupId = destination.groupId;
    if (targetName)
        *targetName = destination.name;
    return edits;
}

Feedbag::Edits Feedbag::createGroup(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return {};
    const quint16 groupId = newGroupId();
    // The root group lists every group; one missing there is not shown by
    // other clients and may be dropped at the next sign-on.
    const QList<quint16> rootIds = rootGroupIdsWith(groupId);
    // The new group is added first, then the root that lists it.
    Edits edits{{Add, groupItem(trimmed, groupId, {})},
                {m_hasRootGroup ? Change : Add, groupItem(QString(), 0, rootIds)}};
    m_hasRootGroup = true;
    m_rootGroupIds = rootIds;
    BuddyGroup group;
    group.name = trimmed;
    group.groupId = groupId;
    m_groups.append(group);
    return edits;
}

Feedbag::Edits Feedbag::renameGroup(const BuddyGroup& group, const QString& newName)
{
    const QString trimmed = newName.trimmed();
    // The root (group 0) cannot be renamed. The Change carries the caller's member list, not the
    // local one.
    if (group.groupId == 0 || trimmed.isEmpty())
        return {};
    for (BuddyGroup& local : m_groups)
        if (local.groupId == group.groupId)
            local.name = trimmed;
    return {{Change, groupItem(trimmed, group.groupId, group.memberIds)}};
}

Feedbag::Edits Feedbag::deleteGroup(const BuddyGroup& group)
{
    if (group.groupId == 0)
        return {};
    Edits edits;
    // The group's buddies go with it: a buddy item left behind keeps the
    // server reporting that user's presence and brings them back on other
    // clients, although no group lists them any more.
    for (const BuddyEntry& item : std::as_const(m_buddyItems)) {
        // For groups A, B and C, deleting B with two buddies gives two buddy removes, B's remove,
        // the root add, then A and C re-added.
        if (item.groupId == group.groupId)
            edits.append({Remove, buddyItem(item.screenName, item.alias, item.groupId, item.itemId)});
    }
    m_buddyItems.removeIf([&](const BuddyEntry& item) { return item.groupId == group.groupId; });
    edits.append({Remove, groupItem(group.name, group.groupId, group.memberIds)});
    m_groups.removeIf([&](const BuddyGroup& local) { return local.groupId == group.groupId; });
    m_rootGroupIds.removeAll(group.groupId);
    // Every group item has item id 0 and servers delete by item id alone, so the
    // delete also takes the other groups and the root with it: store them again
    // in the same transaction.
    if (m_hasRootGroup)
        edits.append({Add, groupItem(QString(), 0, m_rootGroupIds)});
    for (const BuddyGroup& remaining : std::as_const(m_groups))
        edits.append({Add, groupItem(remaining.name, remaining.groupId, remaining.memberIds)});
    return edits;
}

Feedbag::Edits Feedbag::setBlocked(const QString& name, bool blocked)
{
    // Names are compared through PeerKey, so spellings that map to one key count as the same user.
    const QString key = PeerKey::of(name);
    Edits edits;
    if (blocked) {
        bool present = false;
        for (const DenyItem& item : std::as_const(m_denyItems))
            present = present || PeerKey::of(item.screenName) == key;
        // Blocking an already denied name adds no item, but the privacy edits below still run.
        if (!present) {
            const quint16 itemId = newItemId();
            m_knownItemIds.insert(itemId);
            edits.append({Add, item(name.toUtf8(), 0, itemId, ItemDeny, {})});
            m_denyItems.append({name, itemId});
        }
    } else {
        // Every matching deny item is removed. Walking backward keeps the earlier indexes valid
        // for removeAt, and prepend puts the removes back in list order.
        for (qsizetype i = m_denyItems.size() - 1; i >= 0; --i) {
            const DenyItem denied = m_denyItems.at(i);
            if (PeerKey::of(denied.screenName) != key)
                continue;
            edits.prepend({Remove, item(denied.screenName.toUtf8(), 0, denied.itemId, ItemDeny, {})});
            m_denyItems.removeAt(i);
        }
    }
    // Privacy edits come last, after the deny items they depend on.
    edits += privacySettingsEdits();
    return edits;
}

Feedbag::Edits Feedbag::storeIcon(const BuddyIconRef& icon)
{
    OscarWriter value;
    // The value is a byte 0x01, a length byte, and the hash cut to 255 bytes.
    value.u8(0x01).u8(quint8(icon.hash.size())).bytes(icon.hash.left(255));
    const QByteArray tlvs = OscarWriter().tlv(IconHashTlv, value.data()).data();
    quint16 subtype = Change;
    // The first call allocates an item id and adds the item, named "1" in group 0. Later calls
    // change that same item.
    if (m_iconItemId == 0) {
        m_iconItemId = newItemId();
        m_knownItemIds.insert(m_iconItemId);
        subtype = Add;
    }
    return {{subtype, item(QByteArrayLiteral("1"), 0, m_iconItemId, ItemBuddyIcon, tlvs)}};
}
