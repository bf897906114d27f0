#pragma once

#include "oscar/oscartypes.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The buddy list of the session as the routing knows it: the server's records
// (feedbag ids included) kept in step with additions, removals and presence,
// and the last known online state of every screen name of the session (the
// listed buddies and every name seen in a presence report). Names meet by
// their peer key, so any spelling of a buddy finds them.
class BuddyRoster
{
public:
    // What onlineCount() says while there is no session to report presence.
    static constexpr int OnlineUnknown = -1;

    const QList<BuddyEntry>& entries() const { return m_entries; }
    // The listed buddy of that name (any spelling), or null. Valid until the
    // next change of the list.
    const BuddyEntry* find(const QString& screenName) const;
    int total() const { return int(m_entries.size()); }

    // A new list from the server. Every listed buddy becomes known (offline
    // unless a report said otherwise), so the first time one who was offline
    // signs on counts as a change.
    void replace(const QList<BuddyEntry>& entries);
    // Adds the buddy or updates their record; a known buddy keeps their
    // presence. Returns the stored record.
    BuddyEntry add(const BuddyEntry& entry);
    // Removes the buddy and what is known of their presence: a buddy no
    // longer listed is no longer reported. False when not listed.
    bool remove(const QString& screenName);
    bool setAlias(const QString& screenName, const QString& alias);
    bool setGroup(const QString& screenName, const QString& groupName, quint16 groupId);
    // A group's new name, followed by every buddy in it; returns the changed records.
    QList<BuddyEntry> renameGroup(quint16 groupId, const QString& groupName);
    // The buddies of a group, by screen name as listed.
    QStringList membersOf(quint16 groupId) const;

    // A presence report: the known state of the name and the listed buddy's record.
    void setPresence(const QString& screenName, bool online, bool away, int idleMinutes);
    // The last known online state, or none when the name was never reported.
    std::optional<bool> online(const QString& screenName) const;
    int onlineCount() const { return m_presenceKnown ? m_onlineCount : OnlineUnknown; }

    // A new session reports from scratch: nobody's state is known, nobody counts online.
    void startSession();
    // Without a session nobody's presence is known: every buddy is offline and
    // the online count is unknown. Returns the buddies that were shown online.
    QStringList endSession();

    // Forgets the list and everything known of presence (another account).
    void clear();

private:
    void storeOnline(const QString& key, bool online);
    void reindex();

    QList<BuddyEntry> m_entries;
    QHash<QString, qsizetype> m_index; // peer key → index in m_entries, always in step
    QHash<QString, bool> m_online;     // peer key → last known online state
    int m_onlineCount = 0;             // the true values in m_online
    bool m_presenceKnown = true;
};
