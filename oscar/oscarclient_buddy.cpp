// Buddy family 0x0003: arrivals and departures.

#include "oscar/oscarclient.h"
#include "oscar/oscarfields.h"

// Turns the user-info blocks of buddy arrival and departure SNACs into presenceChanged signals,
// and drops any block without a screen name. On arrival it also scans the block's TLVs for the
// away bit, the idle value and an icon reference. Each usable icon reference raises
// buddyIconAvailable before the presence signal is sent.
void OscarClient::parseBuddyOnline(const QByteArray& data)
{
    const OscarFields::UserInfoBlock info = OscarFields::readUserInfo(data, 0);
    if (info.screenName.isEmpty())
        return;
    bool away = false;
    int idle = 0;
    // If a TLV is repeated, the last away or idle value wins, and each usable icon TLV raises its
    // own signal.
    for (const auto& tlv : info.tlvs) {
        switch (tlv.first) {
        case 0x0001:
            away = (readU16(tlv.second, 0) & 0x0020) != 0;
            break;
        case 0x0004:
            idle = readU16(tlv.second, 0);
            break;
        case 0x001D: {
            const BuddyIconRef icon = parseBuddyIconRef(tlv.second);
            if (icon.isUsable())
                emit buddyIconAvailable(info.screenName, icon);
            break;
        }
        default:
            break;
        }
    }
    // Sent even when none of these TLVs appeared: the buddy is then reported online, not away and
    // idle 0.
    emit presenceChanged(info.screenName, true, away, idle);
}

void OscarClient::parseBuddyOffline(const QByteArray& data)
{
    const OscarFields::UserInfoBlock info = OscarFields::readUserInfo(data, 0);
    if (info.screenName.isEmpty())
        return;
    emit presenceChanged(info.screenName, false, false, 0);
}

void OscarClient::handleBuddyRightsReply(const Snac&)
{
    setStage(QStringLiteral("PRESENCE: buddy rights accepted"));
}

void OscarClient::handleBuddyArrived(const Snac& snac)
{
    parseBuddyOnline(snac.data);
}

void OscarClient::handleBuddyDeparted(const Snac& snac)
{
    parseBuddyOffline(snac.data);
}
