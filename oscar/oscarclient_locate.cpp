// Locate family 0x0002 and the own status in family 0x0001: profile, away
// message, idle time and user-information queries.

#include "oscar/oscarclient.h"
#include "oscar/oscarfields.h"

namespace {
const QByteArray ProfileMimeType = QByteArrayLiteral("text/x-aolrtf; charset=\"utf-8\"");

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
    if (info.screenName.isEmpty())
        return profile;
    profile.screenName = info.screenName;
    profile.warningLevel = info.warningLevel;

    QStringList capabilities;
    for (const auto& tlv : info.tlvs) {
        const QByteArray& value = tlv.second;
        profile.rawTlvs.insert(tlv.first, QString::fromLatin1(value.toHex(' ').toUpper()));
        switch (tlv.first) {
        case 0x0001:
            if (value.size() >= 2) {
                profile.userClass = readU16(value, 0);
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
            for (qsizetype pos = 0; pos + 1 < value.size(); pos += 2)
                capabilities.append(decodeCapabilities(OscarFields::shortCapability(readU16(value, int(pos)))));
            break;
        default:
            break;
        }
    }

    // The texts come under a MIME type that may name another charset; they are
    // read as UTF-8 regardless.
    const QMap<quint16, QByteArray> trailing = parseTlvs(data, info.end);
    profile.profile = QString::fromUtf8(trailing.value(0x0002));
    profile.awayMessage = QString::fromUtf8(trailing.value(0x0004));
    if (trailing.contains(0x0005))
        capabilities.append(decodeCapabilities(trailing.value(0x0005)));
    appendUnique(profile.capabilities, capabilities);
    return profile;
}

void OscarClient::setProfile(const QString& profile)
{
    if (!isOnline())
        return;
    const QByteArray text = profile.toUtf8();
    OscarWriter body;
    body.tlv(0x0001, ProfileMimeType).tlv(0x0002, text);
    sendSnac(0x0002, 0x0004, body.data());
    setStage(QStringLiteral("PROFILE: published (%1 bytes)").arg(text.size()));
}

void OscarClient::setAway(const QString& message)
{
    if (!isOnline())
        return;
    const QByteArray text = message.toUtf8();
    sendSnac(0x0002, 0x0004, OscarWriter().tlv(0x0003, ProfileMimeType).tlv(0x0004, text).data());
    sendSnac(0x0001, 0x001E, OscarWriter().tlv(0x0004, text).data());
    if (!message.trimmed().isEmpty())
        setStage(QStringLiteral("STATUS: away published (%1 bytes)").arg(text.size()));
    else
        setStage(QStringLiteral("STATUS: available published to OSCAR"));
}

void OscarClient::setIdleMinutes(int minutes)
{
    if (!isOnline())
        return;
    const int clamped = qMax(0, minutes);
    sendSnac(0x0001, 0x0011, OscarWriter().u32(quint32(clamped) * 60u).data());
    setStage(QStringLiteral("STATUS: idle set to %1 minute(s)").arg(clamped));
}

void OscarClient::requestUserInfo(const QString& screenName)
{
    if (!isOnline())
        return;
    setStage(QStringLiteral("LOCATE: requesting info for %1").arg(screenName));
    sendSnac(0x0002, 0x0005, OscarWriter().u16(0x0003).bytes8(OscarFields::screenName(screenName)).data());
}

void OscarClient::handleUserInfoReply(const Snac& snac)
{
    const BuddyProfile profile = parseLocateUserInfo(snac.data);
    if (!profile.screenName.isEmpty())
        emit userInfoReceived(profile);
}
