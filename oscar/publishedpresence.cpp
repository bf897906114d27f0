/*
 * Keeps what the user has published on one account and turns each change into the SNAC requests
 * that publish it; the caller sends them. Setters store the value and return their requests at
 * once. republish rebuilds every request from the stored state for a new session. Text fields pass
 * through textTlvs, which picks the encoding and the label that goes with it.
 */
#include "oscar/publishedpresence.h"

#include "oscar/oscarcodec.h"
#include "oscar/oscartext.h"

namespace {
const QByteArray Utf8MimeType = QByteArrayLiteral("text/x-aolrtf; charset=\"utf-8\"");
const QByteArray Ucs2MimeType = QByteArrayLiteral("text/x-aolrtf; charset=\"unicode-2-0\"");
constexpr quint16 StatusAwayTlv = 0x0004;
constexpr quint16 StatusIconTlv = 0x001D;

// Servers pass the label "unicode-2-0" on to whoever asks and put their own
// "us-ascii" on anything else, so a text beyond ASCII is readable to other
// clients only in UCS-2 under that label.
QByteArray textTlvs(quint16 mimeTlv, quint16 textTlv, const QString& text)
{
    // Plain ASCII goes out as its UTF-8 bytes, which equal the ASCII bytes, labelled utf-8.
    // Anything else goes out as UCS-2 big-endian under "unicode-2-0".
    if (OscarText::isPlainAscii(text))
        return OscarWriter().tlv(mimeTlv, Utf8MimeType).tlv(textTlv, text.toUtf8()).data();
    return OscarWriter().tlv(mimeTlv, Ucs2MimeType).tlv(textTlv, OscarText::toUcs2BigEndian(text)).data();
}

QByteArray profileBody(const QString& profile)
{
    // The profile puts its MIME type in TLV 1 and its text in TLV 2; the away message uses TLVs 3
    // and 4.
    return textTlvs(0x0001, 0x0002, profile);
}

QByteArray idleBody(qint64 seconds)
{
    // The value is clamped into an unsigned 32-bit count of seconds, so a negative value is sent
    // as 0.
    return OscarWriter().u32(quint32(qBound<qint64>(0, seconds, 0xFFFFFFFF))).data();
}

PublishedPresence::Requests awayRequests(const QString& text)
{
    // The away text goes out twice: as location info and as status TLV 4 in UTF-8. An empty text
    // in both clears the away state.
    return {{Snacs::LocateSetInfo, textTlvs(0x0003, 0x0004, text)},
            {Snacs::ServiceSetStatus, OscarWriter().tlv(StatusAwayTlv, text.toUtf8()).data()}};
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
    // A text such as "   " counts as not away and is stored empty, so republish, which tests
    // isEmpty, leaves it out.
    const bool away = !message.trimmed().isEmpty();
    m_awayMessage = away ? message : QString();
    return awayRequests(away ? message : QString());
}

PublishedPresence::Requests PublishedPresence::setIdleMinutes(int minutes, qint64 nowMs)
{
    // Negative minutes clamp to 0, and republish treats 0 as not idle.
    m_idleMinutes = qMax(0, minutes);
    m_idleSetAtMs = nowMs;
    return {{Snacs::ServiceSetIdle, idleBody(qint64(m_idleMinutes) * 60)}};
}

void PublishedPresence::setIcon(const BuddyIconRef& icon)
{
    // An unusable icon is ignored and the previous one stays.
    if (icon.isUsable())
        m_icon = icon;
}

PublishedPresence::Requests PublishedPresence::republish(qint64 nowMs) const
{
    Requests requests;
    if (m_hasProfile)
        requests << Request{Snacs::LocateSetInfo, profileBody(m_profile)};
    if (!m_awayMessage.isEmpty())
        requests << awayRequests(m_awayMessage);
    if (m_idleMinutes > 0) {
        // For example, idle set to 5 minutes at 1000 ms and republished at 91000 ms gives 300 + 90
        // = 390 seconds. A clock that went backwards adds nothing.
        const qint64 elapsedMs = qMax<qint64>(0, nowMs - m_idleSetAtMs);
        requests << Request{Snacs::ServiceSetIdle, idleBody(qint64(m_idleMinutes) * 60 + elapsedMs / 1000)};
    }
    if (m_icon.isUsable()) {
        OscarWriter reference;
        // The reference is the icon's type, flags and hash, sent inside status TLV 0x1D.
        reference.u16(m_icon.type).u8(m_icon.flags).bytes8(m_icon.hash);
        requests << Request{Snacs::ServiceSetStatus, OscarWriter().tlv(StatusIconTlv, reference.data()).data()};
    }
    return requests;
}
