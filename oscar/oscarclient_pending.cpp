/*
 * Gives the online dispatch handlers bodies that need no decoding. Stage handlers write a fixed
 * stage line, and error handlers emit errorOccurred with the first 16-bit word as four hex digits.
 * The arrival, departure, message, typing, icon and feedbag-reply handlers each write a fixed "not
 * handled yet" log event. handleWarningReply pairs the reply's first word with
 * m_pendingWarningTarget and then clears that target, so a second reply without a new warning
 * reports an empty name. The ack handler turns a named recipient into a "Server received" status.
 */
#include "oscar/oscarclient.h"

// Handlers of the feature families on the online dispatch table. Those that
// only set a stage or report an error are complete; the decoding ones log the
// SNAC until their family is built.

namespace {
// Pads to four lowercase hex digits: 0x1f gives "001f", and 0x12345 cannot occur because the value
// is 16-bit.
QString hex4(quint16 value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}
}

void OscarClient::handleServiceRedirect(const Snac& snac)
{
    // Only the request id is logged; the redirect's data is not read.
    logEvent(QStringLiteral("RX"), QStringLiteral("service redirect (request %1) not handled yet").arg(snac.requestId));
}

void OscarClient::handleUserInfoReply(const Snac&)
{
    logEvent(QStringLiteral("RX"), QStringLiteral("user info reply not handled yet"));
}

void OscarClient::handleBuddyRightsReply(const Snac&)
{
    setStage(QStringLiteral("PRESENCE: buddy rights accepted"));
}

void OscarClient::handleBuddyArrived(const Snac&)
{
    logEvent(QStringLiteral("RX"), QStringLiteral("buddy arrival not handled yet"));
}

void OscarClient::handleBuddyDeparted(const Snac&)
{
    logEvent(QStringLiteral("RX"), QStringLiteral("buddy departure not handled yet"));
}

void OscarClient::handleIcbmError(const Snac& snac)
{
    emit errorOccurred(QStringLiteral("ICBM server error 0x%1").arg(hex4(readU16(snac.data, 0))));
}

void OscarClient::handleIcbmParameterReply(const Snac&)
{
    setStage(QStringLiteral("ICBM: channel 1 ready"));
}

void OscarClient::handleIncomingIcbm(const Snac&)
{
    logEvent(QStringLiteral("RX"), QStringLiteral("incoming message not handled yet"));
}

void OscarClient::handleWarningReply(const Snac& snac)
{
    // The first word is taken as the new level. The target is cleared after emitting, so it names
    // at most one reply.
    emit warningResult(m_pendingWarningTarget, readU16(snac.data, 0));
    m_pendingWarningTarget.clear();
}

void OscarClient::handleIcbmClientError(const Snac&)
{
    emit errorOccurred(QStringLiteral("ICBM client error returned by server."));
}

void OscarClient::handleIcbmHostAck(const Snac& snac)
{
    const QString recipient = parseHostAck(snac.data);
    // An ack without a recipient changes neither the stage nor any send status.
    if (recipient.isEmpty())
        return;
    setStage(QStringLiteral("IM: server ACK for %1").arg(recipient));
    emit sendStatusChanged(recipient, QStringLiteral("Server received"));
}

void OscarClient::handleTypingNotification(const Snac&)
{
    logEvent(QStringLiteral("RX"), QStringLiteral("typing notification not handled yet"));
}

void OscarClient::handleBartError(const Snac&)
{
    setStage(QStringLiteral("BART: server returned a buddy-icon error"));
}

void OscarClient::handleBartUploadReply(const Snac&)
{
    logEvent(QStringLiteral("RX"), QStringLiteral("icon upload reply not handled yet"));
}

void OscarClient::handleBartDownloadReply(const Snac&)
{
    logEvent(QStringLiteral("RX"), QStringLiteral("icon download reply not handled yet"));
}

void OscarClient::handleFeedbagError(const Snac& snac)
{
    emit errorOccurred(QStringLiteral("SSI error 0x%1").arg(hex4(readU16(snac.data, 0))));
}

void OscarClient::handleFeedbagRightsReply(const Snac&)
{
    setStage(QStringLiteral("SSI: rights accepted"));
}

void OscarClient::handleFeedbagReply(const Snac&)
{
    logEvent(QStringLiteral("RX"), QStringLiteral("feedbag reply not handled yet"));
}

void OscarClient::handleFeedbagStatus(const Snac&)
{
    setStage(QStringLiteral("SSI: feedbag status received"));
}
