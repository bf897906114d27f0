#include "oscar/oscarclient.h"

namespace {
using SnacHandler = void (OscarClient::*)(const OscarSnac&);

struct SnacRoute
{
    quint16 family;
    quint16 subtype;
    SnacHandler handler;
};
}

// The one table from (family, subtype) to handler for SNACs of an online
// session. A SNAC without a row is logged and ignored.
void OscarClient::handleOnlineSnac(const Snac& snac)
{
    static const SnacRoute routes[] = {
        {0x0001, 0x0005, &OscarClient::handleServiceRedirect},
        {0x0002, 0x0001, &OscarClient::handleLocateError},
        {0x0002, 0x0006, &OscarClient::handleUserInfoReply},
        {0x0003, 0x0003, &OscarClient::handleBuddyRightsReply},
        {0x0003, 0x000B, &OscarClient::handleBuddyArrived},
        {0x0003, 0x000C, &OscarClient::handleBuddyDeparted},
        {0x0004, 0x0001, &OscarClient::handleIcbmError},
        {0x0004, 0x0005, &OscarClient::handleIcbmParameterReply},
        {0x0004, 0x0007, &OscarClient::handleIncomingIcbm},
        {0x0004, 0x0009, &OscarClient::handleWarningReply},
        {0x0004, 0x000B, &OscarClient::handleIcbmClientError},
        {0x0004, 0x000C, &OscarClient::handleIcbmHostAck},
        {0x0004, 0x0014, &OscarClient::handleTypingNotification},
        {0x0010, 0x0001, &OscarClient::handleBartError},
        {0x0010, 0x0003, &OscarClient::handleBartUploadReply},
        {0x0010, 0x0005, &OscarClient::handleBartDownloadReply},
        {0x0013, 0x0001, &OscarClient::handleFeedbagError},
        {0x0013, 0x0003, &OscarClient::handleFeedbagRightsReply},
        {0x0013, 0x0006, &OscarClient::handleFeedbagReply},
        {0x0013, 0x000F, &OscarClient::handleFeedbagStatus},
    };

    logSnac(QStringLiteral("RX"), snac.family, snac.subtype, snac.data.size());
    for (const SnacRoute& route : routes) {
        if (route.family == snac.family && route.subtype == snac.subtype) {
            (this->*route.handler)(snac);
            return;
        }
    }
}
