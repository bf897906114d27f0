/*
 * Keeps the buddy records in a list with a peer-key index of positions. Separately it holds a map
 * of last known online states that also covers unlisted names. m_onlineCount mirrors the true
 * values in that map. storeOnline adjusts it per change, remove subtracts before erasing, and the
 * session and clear methods zero it with the map.
 */
#include "app/buddyroster.h"

#include "oscar/peerkey.h"

const BuddyEntry* BuddyRoster::find(const QString& screenName) const
{
    const auto it = m_index.constFind(PeerKey::of(screenName));
    return it == m_index.cend() ? nullptr : &m_entries.at(it.value());
}

void BuddyRoster::replace(const QList<BuddyEntry>& entries)
{
    m_entries = entries;
    reindex();
    for (BuddyEntry& entry : m_entries) {
        const QString key = PeerKey::of(entry.screenName);
        const auto known = m_online.constFind(key);
        // Only names not yet reported are stored, so a presence that arrived before the list
        // stands.
        if (known == m_online.cend())
            storeOnline(key, entry.online);
    }
}

BuddyEntry BuddyRoster::add(const BuddyEntry& entry)
{
    const QString key = PeerKey::of(entry.screenName);
    BuddyEntry stored = entry;
    const auto it = m_index.constFind(key);
    if (it != m_index.cend()) {
        const BuddyEntry& old = m_entries.at(it.value());
        // Re-adding a listed buddy takes everything from the new entry except these presence
        // fields.
        stored.online = old.online;
        stored.away = old.away;
        stored.idleMinutes = old.idleMinutes;
        m_entries[it.value()] = stored;
    } else {
        m_entries.append(stored);
        m_index.insert(key, m_entries.size() - 1);
    }
    if (!m_online.contains(key))
        storeOnline(key, false);
    return stored;
}

bool BuddyRoster::remove(const QString& screenName)
{
    const QString key = PeerKey::of(screenName);
    const auto known = m_online.constFind(key);
    if (known != m_online.cend()) {
        // The count drops only when the removed name was last known online.
        m_onlineCount -= known.value() ? 1 : 0;
        m_online.erase(known);
    }
    const auto it = m_index.constFind(key);
    if (it == m_index.cend())
        return false;
    // Removal shifts later positions, so the whole index is rebuilt.
    m_entries.removeAt(it.value());
    reindex();
    return true;
}

bool BuddyRoster::setAlias(const QString& screenName, const QString& alias)
{
    const auto it = m_index.constFind(PeerKey::of(screenName));
    if (it == m_index.cend())
        return false;
    m_entries[it.value()].alias = alias;
    return true;
}

bool BuddyRoster::setGroup(const QString& screenName, const QString& groupName, quint16 groupId)
{
    const auto it = m_index.constFind(PeerKey::of(screenName));
    if (it == m_index.cend())
        return false;
    BuddyEntry& entry = m_entries[it.value()];
    entry.groupName = groupName;
    entry.groupId = groupId;
    return true;
}

QList<BuddyEntry> BuddyRoster::renameGroup(quint16 groupId, const QString& groupName)
{
    QList<BuddyEntry> changed;
    for (BuddyEntry& entry : m_entries) {
        // Records that already bear the name are skipped, so the result holds only real changes.
        if (entry.groupId != groupId || entry.groupName == groupName)
            continue;
        entry.groupName = groupName;
        changed.append(entry);
    }
    return changed;
}

QStringList BuddyRoster::membersOf(quint16 groupId) const
{
    QStringList names;
    for (const BuddyEntry& entry : m_entries)
        if (entry.groupId == groupId)
            names.append(entry.screenName);
    return names;
}

void BuddyRoster::setPresence(const QString& screenName, bool online, bool away, int idleMinutes)
{
    const QString key = PeerKey::of(screenName);
    // Unlisted names still reach the map and the count; only the record update needs a listing.
    storeOnline(key, online);
    const auto it = m_index.constFind(key);
    if (it == m_index.cend())
        return;
    BuddyEntry& entry = m_entries[it.value()];
    entry.online = online;
    entry.away = away;
    entry.idleMinutes = idleMinutes;
}

std::optional<bool> BuddyRoster::online(const QString& screenName) const
{
    const auto known = m_online.constFind(PeerKey::of(screenName));
    if (known == m_online.cend())
        return std::nullopt;
    return known.value();
}

void BuddyRoster::startSession()
{
    m_online.clear();
    m_onlineCount = 0;
    m_presenceKnown = true;
}

QStringList BuddyRoster::endSession()
{
    QStringList wereOnline;
    for (BuddyEntry& entry : m_entries) {
        if (entry.online)
            wereOnline.append(entry.screenName);
        // Presence is wiped on every record, not only on those that were online.
        entry.online = false;
        entry.away = false;
        entry.idleMinutes = 0;
    }
    m_online.clear();
    m_onlineCount = 0;
    m_presenceKnown = false;
    return wereOnline;
}

void BuddyRoster::clear()
{
    m_entries.clear();
    m_index.clear();
    m_online.clear();
    m_onlineCount = 0;
    m_presenceKnown = true;
}

void BuddyRoster::storeOnline(const QString& key, bool online)
{
    bool& known = m_online[key];
    // Worked example: a name last known offline and now reported online adds 1 − 0 = 1. Reported
    // online again, it adds 1 − 1 = 0. A new key is inserted as false by operator[], so it counts
    // like an offline one.
    m_onlineCount += (online ? 1 : 0) - (known ? 1 : 0);
    known = online;
}

void BuddyRoster::reindex()
{
    m_index.clear();
    // With three entries whose names share a key, inserting from index 2 down to 0 leaves that key
    // on 0.
    m_index.reserve(m_entries.size());
    // With a name listed twice the first record is the buddy's.
    for (qsizetype i = m_entries.size() - 1; i >= 0; --i)
        m_index.insert(PeerKey::of(m_entries.at(i).screenName), i);
}
