/*
 * Sent-message bookkeeping in plain containers, without timers or signals: RequestNames is a
 * bounded list of id and peer pairs, and MessageTracker adds a hash of messages held for the rate
 * limit, the last typing status per peer and one pending warning, all matched by request id.
 */
#include "oscar/messagetracker.h"

#include <algorithm>

void RequestNames::remember(quint32 requestId, const QString& screenName)
{
    // With Limit 64, the 65th remember drops the oldest pair; a repeated id is kept twice and take
    // finds the earlier one.
    m_requests.append({requestId, screenName});
    while (m_requests.size() > Limit)
        m_requests.removeFirst();
}

QString RequestNames::take(quint32 requestId)
{
    // Linear scan over at most Limit entries; the match is removed, so a second take of the same
    // id returns empty.
    for (qsizetype i = 0; i < m_requests.size(); ++i) {
        if (m_requests.at(i).first == requestId)
            return m_requests.takeAt(i).second;
    }
    return {};
}

void MessageTracker::clear()
{
    m_sends.clear();
    m_held.clear();
    m_typingSent.clear();
    m_warningTarget.clear();
    m_warningRequest = 0;
}

bool MessageTracker::announce(quint32 requestId, QString* screenName)
{
    const auto it = m_held.find(requestId);
    if (it == m_held.end() || it->announced)
        return false;
    it->announced = true;
    if (screenName)
        *screenName = it->screenName;
    return true;
}

std::optional<MessageTracker::Held> MessageTracker::release(quint32 requestId)
{
    const auto it = m_held.constFind(requestId);
    if (it == m_held.constEnd())
        return std::nullopt;
    const Held held = *it;
    m_held.erase(it);
    return held;
}

QList<std::pair<quint32, MessageTracker::Held>> MessageTracker::abandonHeld()
{
    // Emptied first, then each id is also dropped from m_sends so a late answer names no peer;
    // QHash order is unspecified, hence the sort by ascending request id.
    const QHash<quint32, Held> held = std::exchange(m_held, {});
    QList<std::pair<quint32, Held>> ordered;
    ordered.reserve(held.size());
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
        m_sends.take(it.key());
        ordered.append({it.key(), it.value()});
    }
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return ordered;
}

bool MessageTracker::typingChanged(const QString& peerKey, int status)
{
    const auto sent = m_typingSent.constFind(peerKey);
    // A peer with no entry always counts as news.
    if (sent != m_typingSent.constEnd() && *sent == status)
        return false;
    m_typingSent.insert(peerKey, status);
    return true;
}

void MessageTracker::warningSent(quint32 requestId, const QString& target)
{
    m_warningTarget = target;
    m_warningRequest = requestId;
}

QString MessageTracker::warningRefused(quint32 requestId)
{
    // An empty target means no warning is under way; a different id leaves the pending warning
    // intact.
    if (m_warningTarget.isEmpty() || requestId != m_warningRequest)
        return {};
    return warningAnswered();
}

QString MessageTracker::warningAnswered()
{
    m_warningRequest = 0;
    return std::exchange(m_warningTarget, {});
}
