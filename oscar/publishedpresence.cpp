#include "oscar/publishedpresence.h"

#include "oscar/oscarcodec.h"

namespace {
const QByteArray ProfileMimeType = QByteArrayLiteral("text/x-aolrtf; charset=\"utf-8\"");
constexpr quint16 StatusAwayTlv = 0x0004;
constexpr quint16 StatusIconTlv = 0x001D;

QByteArray profileBody(const QString& profile)
{
    return OscarWriter().tlv(0x0001, ProfileMimeType).tlv(0x0002, profile.toUtf8()).data();
}

QByteArray awayInfoBody(const QByteArray& text)
{
    return OscarWriter().tlv(0x0003, ProfileMimeType).tlv(0x0004, text).data();
}

QByteArray idleBody(qint64 seconds)
{
    return OscarWriter().u32(quint32(qBound<qint64>(0, seconds, 0xFFFFFFFF))).data();
}

PublishedPresence::Requests awayRequests(const QByteArray& text)
{
    return {{Snacs::LocateSetInfo, awayInfoBody(text)},
            {Snacs::ServiceSetStatus, OscarWriter().tlv(StatusAwayTlv, text).data()}};
}
} // namespace

void PublishedPresence::useAccount(const QString& account)
{
    if (account == m_account)
        return;
    *this = PublishedPresence{};
    m_account = account;
}

PublishedPresence::Requests PublishedPresence::setProfile(const QString& profile)
{
    m_hasProfile = true;
    m_profile = profile;
    return {{Snacs::LocateSetInfo, profileBody(profile)}};
}

PublishedPresence::Requests PublishedPresence::setAway(const QString& message)
{
    const bool away = !message.trimmed().isEmpty();
    m_awayMessage = away ? message : QString();
    return awayRequests(away ? message.toUtf8() : QByteArray());
}

PublishedPresence::Requests PublishedPresence::setIdleMinutes(int minutes, qint64 nowMs)
{
    m_idleMinutes = qMax(0, minutes);
    m_idleSetAtMs = nowMs;
    return {{Snacs::ServiceSetIdle, idleBody(qint64(m_idleMinutes) * 60)}};
}

void PublishedPresence::setIcon(const BuddyIconRef& icon)
{
    if (icon.isUsable())
        m_icon = icon;
}

PublishedPresence::Requests PublishedPresence::republish(qint64 nowMs) const
{
    Requests requests;
    if (m_hasProfile)
        requests << Request{Snacs::LocateSetInfo, profileBody(m_profile)};
    if (!m_awayMessage.isEmpty())
        requests << awayRequests(m_awayMessage.toUtf8());
    if (m_idleMinutes > 0) {
        const qint64 elapsedMs = qMax<qint64>(0, nowMs - m_idleSetAtMs);
        requests << Request{Snacs::ServiceSetIdle, idleBody(qint64(m_idleMinutes) * 60 + elapsedMs / 1000)};
    }
    if (m_icon.isUsable()) {
        OscarWriter reference;
        reference.u16(m_icon.type).u8(m_icon.flags).bytes8(m_icon.hash);
        requests << Request{Snacs::ServiceSetStatus, OscarWriter().tlv(StatusIconTlv, reference.data()).data()};
    }
    return requests;
}
