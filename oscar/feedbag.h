#pragma once

#include "oscar/oscartypes.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

// The server-stored buddy list (feedbag) as this session knows it: its groups,
// buddy items, deny items, the privacy-settings and icon items, and every item
// id in use. Each edit updates what is known and returns the feedbag edits that
// make the server agree; sending them is the caller's. Knows no connection.
class Feedbag
{
public:
    // One stored item as a reply lists it.
    struct Item
    {
        QString name;
        quint16 groupId = 0;
        quint16 itemId = 0;
        quint16 type = 0;
        QMap<quint16, QByteArray> tlvs;
    };

    // Whom the server lets see and reach the account: the one-byte TLV 0x00CA
    // of the privacy-settings item (item type 0x0004). Servers read a list
    // without that item as AllowAll, and apply deny items only under DenyList.
    enum class PrivacyMode : quint8 {
        AllowAll = 0x01,
        DenyAll = 0x02,
        PermitList = 0x03,
        DenyList = 0x04,
        BuddyListOnly = 0x05,
    };

    // One edit: the feedbag subtype (add, change, remove) and the item.
    using Edit = QPair<quint16, QByteArray>;
    using Edits = QList<Edit>;

    // The items of one reply (version, count, items, last change), up to the
    // first that does not fit.
    static QList<Item> readItems(const QByteArray& reply);
    // Replaces what is known with these items, as one whole reply would; the
    // buddies the groups list, each name once, ordered by peer key.
    QList<BuddyEntry> load(const QList<Item>& items);
    // A list too large for one SNAC arrives in parts, all but the last flagged
    // "more follows". Gathers a part; true with the whole list in `items` once
    // the last part is in.
    bool gatherPart(const QByteArray& reply, bool moreFollows, QList<Item>& items);
    bool gatheringParts() const { return !m_partItems.isEmpty(); }
    void dropParts() { m_partItems.clear(); }

    QList<BuddyGroup> groups() const { return m_groups; }
    // Names of the deny items of the last reply and of later blocks.
    QStringList blockedScreenNames() const;
    bool blocksAnyone() const { return !m_denyItems.isEmpty(); }
    // The mode the stored list holds (AllowAll without a privacy-settings item).
    PrivacyMode privacyMode() const;
    // The privacy-settings TLVs that make the deny list count while it holds
    // anyone (`denying`): AllowAll (or no mode) becomes DenyList, and back to
    // AllowAll once it is empty. A stricter mode the user chose elsewhere, and
    // every other TLV, stay as they are.
    static QMap<quint16, QByteArray> privacySettingsFor(const QMap<quint16, QByteArray>& tlvs, bool denying);

    static QByteArray buddyItem(const QString& screenName, const QString& alias, quint16 groupId, quint16 itemId);
    static QByteArray groupItem(const QString& name, quint16 groupId, const QList<quint16>& memberIds);

    // The edits. Each returns nothing to send when there is nothing to change.
    struct Added
    {
        Edits edits;
        BuddyEntry entry;
        bool newGroup = false;
    };
    Added addBuddy(const QString& screenName, const QString& groupName);
    Edits removeBuddy(const BuddyEntry& entry);
    Edits setAlias(const BuddyEntry& entry, const QString& alias);
    // Empty when the target group is not known.
    Edits moveBuddy(const BuddyEntry& entry, const BuddyGroup& target, QString* targetName = nullptr);
    Edits createGroup(const QString& name);
    Edits renameGroup(const BuddyGroup& group, const QString& newName);
    Edits deleteGroup(const BuddyGroup& group);
    // `name` as it goes on the wire.
    Edits setBlocked(const QString& name, bool blocked);
    // The privacy-settings edit the deny list needs, if any: servers apply
    // deny items only under DenyList.
    Edits privacySettingsEdits();
    // Servers announce an icon to others only once the owner keeps it in the
    // feedbag as item "1" of type 0x0014.
    Edits storeIcon(const BuddyIconRef& icon);

private:
    struct DenyItem
    {
        QString screenName;
        quint16 itemId = 0;
    };

    quint16 newItemId() const;
    quint16 newGroupId() const;
    QList<quint16> rootGroupIdsWith(quint16 groupId) const;

    QList<BuddyGroup> m_groups;
    bool m_hasRootGroup = false;
    QList<quint16> m_rootGroupIds;
    QList<DenyItem> m_denyItems;
    // The privacy-settings item as stored; itemId 0 while the list has none.
    Item m_privacyItem;
    quint16 m_iconItemId = 0;
    QSet<quint16> m_knownItemIds;
    // Every buddy item, listed in a group or not, so that deleting a group can
    // delete its buddies too.
    QList<BuddyEntry> m_buddyItems;
    // The items of a reply whose earlier SNACs said more would follow.
    QList<Item> m_partItems;
};
