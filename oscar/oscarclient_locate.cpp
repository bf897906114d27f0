// Locate family 0x0002 and the own status in family 0x0001: profile, away
// message, idle time and user-information queries.

#include "oscar/oscarclient.h"
#include "oscar/oscarfields.h"
#include "oscar/oscartext.h"

#include <QDateTime>

namespace {
// The error code handleLocateError turns into a "not signed on" answer.
constexpr quint16 ErrorNotLoggedOn = 0x0004;

// Keeps the existing order and appends only values not already present, so a capability reported
// both in TLV 0x000D and in TLV 0x0019 appears once.
void appendUnique(QStringList& list, const QStringList& values)
{
    for (const QString& value : values)
        if (!list.contains(value))
            list.append(value);
}
}

BuddyProfile OscarClient::parseLocateUserInfo(const QByteArray& data) const
{
    BuddyProfile profile;
    const OscarFields::UserInfoBlock info = OscarFields::readUserInfo(data, 0);
    // Without a screen name the default profile is returned, and handleUserInfoReply then emits
    // nothing.
    if (info.screenName.isEmpty())
        return profile;
    profile.screenName = info.screenName;
    profile.warningLevel = info.warningLevel;

    QStringList capabilities;
    for (const auto& tlv : info.tlvs) {
        const QByteArray& value = tlv.second;
        // Every TLV's raw value is kept as spaced uppercase hex, whether or not it is decoded
        // below.
        profile.rawTlvs.insert(tlv.first, QString::fromLatin1(value.toHex(' ').toUpper()));
        switch (tlv.first) {
        case 0x0001:
            if (value.size() >= 2) {
                profile.userClass = readU16(value, 0);
                // Bit 0x0020 of the user class marks the user as away.
                profile.away = (profile.userClass & 0x0020) != 0;
            }
            break;
        case 0x0002:
            if (value.size() >= 4)
                profile.memberSince = readU32(value, 0);
            break;
        case 0x0003:
            if (value.size() >= 4)
                profile.onlineSince = readU32(value, 0);
            break;
        case 0x0004:
            if (value.size() >= 2)
                profile.idleMinutes = readU16(value, 0);
            break;
        case 0x000D:
            capabilities.append(decodeCapabilities(value));
            break;
        case 0x000F:
            if (value.size() >= 4)
                profile.sessionLength = readU32(value, 0);
            break;
        case 0x0019:
            // This TLV lists 16-bit short capability ids. Each one is widened to the 16-byte form
            // before formatting, and an odd trailing byte is ignored.
            for (qsizetype pos = 0; pos + 1 < value.size(); pos += 2)
                capabilities.append(decodeCapabilities(OscarFields::shortCapability(readU16(value, int(pos)))));
            break;
        default:
            break;
        }
    }

    // Each text comes after a MIME type naming its charset.
    const QMap<quint16, QByteArray> trailing = parseTlvs(data, info.end);
    // TLV 0x0001 labels the profile text in 0x0002, and 0x0003 labels the away text in 0x0004.
    profile.profile = OscarText::decodeLabelled(trailing.value(0x0002), trailing.value(0x0001));
    profile.awayMessage = OscarText::decodeLabelled(trailing.value(0x0004), trailing.value(0x0003));
    if (trailing.contains(0x0005))
        capabilities.append(decodeCapabilities(trailing.value(0x0005)));
    appendUnique(profile.capabilities, capabilities);
    return profile;
}

void OscarClient::sendRequests(const PublishedPresence::Requests& requests)
{
    for (const PublishedPresence::Request& request : requests)
        sendSnac(request.snac, request.data);
}

void OscarClient::setProfile(const QString& profile)
{
    if (!isOnline())
        return;
    sendRequests(m_published.setProfile(profile));
    // The byte count is that of the UTF-8 form, not the character count.
    setStage(QStringLiteral("PROFILE: published (%1 bytes)").arg(profile.toUtf8().size()));
}

void OscarClient::setAway(const QString& message)
{
    if (!isOnline())
        return;
    sendRequests(m_published.setAway(message));
    // An empty away message after the update means the user is published as available.
    if (!m_published.awayMessage().isEmpty())
        setStage(QStringLiteral("STATUS: away published (%1 bytes)").arg(m_published.awayMessage().toUtf8().size()));
    else
        setStage(QStringLiteral("STATUS: available published to OSCAR"));
}

void OscarClient::setIdleMinutes(int minutes)
{
    if (!isOnline())
        return;
    // The current time goes with the minutes so m_published can work out the idle time it sends.
    sendRequests(m_published.setIdleMinutes(minutes, QDateTime::currentMSecsSinceEpoch()));
    setStage(QStringLiteral("STATUS: idle set to %1 minute(s)").arg(m_published.idleMinutes()));
}

void OscarClient::publishRememberedState()
{
    // Part of the sign-on burst, before client ready, so that buddies see the
    // user's status from the first arrival on.
    sendRequests(m_published.republish(QDateTime::currentMSecsSinceEpoch()));
}

void OscarClient::requestUserInfo(const QString& screenName)
{
    if (!isOnline())
        return;
    setStage(QStringLiteral("LOCATE: requesting info for %1").arg(screenName));
    // The body is the query type 0x0003 followed by the normalised name with a one-byte length
    // prefix.
    const quint32 requestId =
        sendSnac(Snacs::LocateUserInfoQuery, OscarWriter().u16(0x0003).bytes8(OscarFields::screenName(screenName)).data());
    // The trimmed name is remembered by request id, because an error reply carries only the id.
    m_pendingUserInfo.remember(requestId, screenName.trimmed());
}

void OscarClient::handleUserInfoReply(const Snac& snac)
{
    // The pending entry is removed on success too, so a later error with the same id finds
    // nothing.
    m_pendingUserInfo.take(snac.requestId);
    const BuddyProfile profile = parseLocateUserInfo(snac.data);
    if (!profile.screenName.isEmpty())
        emit userInfoReceived(profile);
}

void OscarClient::handleLocateError(const Snac& snac)
{
    // The error names nobody; without an answer the profile page would keep
    // showing whoever it showed before.
    const QString screenName = m_pendingUserInfo.take(snac.requestId);
    if (screenName.isEmpty())
        return;
    const quint16 code = readU16(snac.data, 0);
    // Code 0x0004 is reported as the user not being signed on. Any other code is shown as four hex
    // digits, for example "Profile unavailable (0x000e)."
    if (code == ErrorNotLoggedOn)
        emit userInfoUnavailable(screenName, tr("%1 is not signed on.").arg(screenName));
    else
        emit userInfoUnavailable(screenName,
                                 tr("Profile unavailable (0x%1).").arg(code, 4, 16, QLatin1Char('0')));
}
