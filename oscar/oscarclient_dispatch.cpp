/*
 * Routes each SNAC of an online session to its OscarClient handler through a fixed table of
 * member-function pointers keyed by family and subtype. Every received SNAC is logged first. The
 * table is then searched from the top, and the first matching row's handler gets the whole SNAC.
 */
#include "oscar/oscarclient.h"
#include "oscar/snacs.h"

namespace {
using SnacHandler = void (OscarClient::*)(const OscarSnac&);

// One row of the routing table: a family and subtype pair and the member function that handles it.
struct SnacRoute
{
    SnacId snac;
    SnacHandler handler;
};
}

// The one table from (family, subtype) to handler for SNACs of an online
// session. A SNAC without a row is logged and ignored.
void OscarClient::handleOnlineSnac(const Snac& snac)
{
    // Static, so it is built once and shared by every client object; a second row with the same
    // key would never be reached.
    static const SnacRoute routes[] = {
        {Snacs::ServiceRedirect, &OscarClient::handleServiceRedirect},
        {Snacs::LocateError, &OscarClient::handleLocateError},
        {Snacs::LocateUserInfoReply, &OscarClient::handleUserInfoReply},
        {Snacs::BuddyRightsReply, &OscarClient::handleBuddyRightsReply},
        {Snacs::BuddyArrived, &OscarClient::handleBuddyArrived},
        {Snacs::BuddyDeparted, &OscarClient::handleBuddyDeparted},
        {Snacs::IcbmError, &OscarClient::handleIcbmError},
        {Snacs::IcbmParameterReply, &OscarClient::handleIcbmParameterReply},
        {Snacs::IcbmIncoming, &OscarClient::handleIncomingIcbm},
        {Snacs::IcbmWarnReply, &OscarClient::handleWarningReply},
        {Snacs::IcbmClientError, &OscarClient::handleIcbmClientError},
        {Snacs::IcbmHostAck, &OscarClient::handleIcbmHostAck},
        {Snacs::IcbmTyping, &OscarClient::handleTypingNotification},
        {Snacs::BartError, &OscarClient::handleBartError},
        {Snacs::BartUploadReply, &OscarClient::handleBartUploadReply},
        {Snacs::BartDownloadReply, &OscarClient::handleBartDownloadReply},
        {Snacs::FeedbagError, &OscarClient::handleFeedbagError},
        {Snacs::FeedbagRightsReply, &OscarClient::handleFeedbagRightsReply},
        {Snacs::FeedbagReply, &OscarClient::handleFeedbagReply},
        {Snacs::FeedbagNotModified, &OscarClient::handleFeedbagStatus},
    };

    // Logged before the lookup, so SNACs with no row still show up in the event log when logging
    // is on.
    logSnac(QStringLiteral("RX"), snac.family, snac.subtype, snac.data.size());
    for (const SnacRoute& route : routes) {
        // Linear search over the twenty rows; the first match ends dispatch.
        if (route.snac == SnacId{snac.family, snac.subtype}) {
            (this->*route.handler)(snac);
            return;
        }
    }
}
