#pragma once

#include <QString>
#include <QtGlobal>

// One kind of SNAC: a family and a subtype.
struct SnacId
{
    quint16 family = 0;
    quint16 subtype = 0;

    friend constexpr bool operator==(SnacId, SnacId) = default;
};

// Every SNAC the program sends or handles, named once. Code says
// Snacs::IcbmSend, not 0x0004/0x0006; snacLabel gives the name people read in
// the event log. A new SNAC gets a constant here and a row in snacs.cpp.
namespace Snacs {
// Generic service (0x0001), on every connection.
inline constexpr SnacId ServiceError{0x0001, 0x0001};
inline constexpr SnacId ServiceClientReady{0x0001, 0x0002};
inline constexpr SnacId ServiceHostOnline{0x0001, 0x0003};
inline constexpr SnacId ServiceRequest{0x0001, 0x0004};
inline constexpr SnacId ServiceRedirect{0x0001, 0x0005};
inline constexpr SnacId ServiceRateRequest{0x0001, 0x0006};
inline constexpr SnacId ServiceRateReply{0x0001, 0x0007};
inline constexpr SnacId ServiceRateAck{0x0001, 0x0008};
inline constexpr SnacId ServiceSetIdle{0x0001, 0x0011};
inline constexpr SnacId ServiceClientVersions{0x0001, 0x0017};
inline constexpr SnacId ServiceHostVersions{0x0001, 0x0018};
inline constexpr SnacId ServiceSetStatus{0x0001, 0x001E};
// Locate (0x0002): profiles and away messages.
inline constexpr SnacId LocateError{0x0002, 0x0001};
inline constexpr SnacId LocateRightsRequest{0x0002, 0x0002};
inline constexpr SnacId LocateSetInfo{0x0002, 0x0004};
inline constexpr SnacId LocateUserInfoQuery{0x0002, 0x0005};
inline constexpr SnacId LocateUserInfoReply{0x0002, 0x0006};
// Buddy (0x0003): arrivals and departures.
inline constexpr SnacId BuddyRightsRequest{0x0003, 0x0002};
inline constexpr SnacId BuddyRightsReply{0x0003, 0x0003};
inline constexpr SnacId BuddyArrived{0x0003, 0x000B};
inline constexpr SnacId BuddyDeparted{0x0003, 0x000C};
// ICBM (0x0004): instant messages, typing, warnings, rendezvous.
inline constexpr SnacId IcbmError{0x0004, 0x0001};
inline constexpr SnacId IcbmSetParameters{0x0004, 0x0002};
inline constexpr SnacId IcbmParameterQuery{0x0004, 0x0004};
inline constexpr SnacId IcbmParameterReply{0x0004, 0x0005};
inline constexpr SnacId IcbmSend{0x0004, 0x0006};
inline constexpr SnacId IcbmIncoming{0x0004, 0x0007};
inline constexpr SnacId IcbmWarn{0x0004, 0x0008};
inline constexpr SnacId IcbmWarnReply{0x0004, 0x0009};
inline constexpr SnacId IcbmClientError{0x0004, 0x000B};
inline constexpr SnacId IcbmHostAck{0x0004, 0x000C};
inline constexpr SnacId IcbmTyping{0x0004, 0x0014};
// Privacy (0x0009).
inline constexpr SnacId PrivacyBlock{0x0009, 0x0007};
inline constexpr SnacId PrivacyUnblock{0x0009, 0x0008};
// Chat navigation (0x000D) and chat rooms (0x000E), on their own connections.
inline constexpr SnacId NavigationError{0x000D, 0x0001};
inline constexpr SnacId NavigationCreate{0x000D, 0x0008};
inline constexpr SnacId NavigationInfo{0x000D, 0x0009};
inline constexpr SnacId ChatError{0x000E, 0x0001};
inline constexpr SnacId ChatRoomInfo{0x000E, 0x0002};
inline constexpr SnacId ChatUsersJoined{0x000E, 0x0003};
inline constexpr SnacId ChatUsersLeft{0x000E, 0x0004};
inline constexpr SnacId ChatSend{0x000E, 0x0005};
inline constexpr SnacId ChatIncoming{0x000E, 0x0006};
// Buddy icons (0x0010).
inline constexpr SnacId BartError{0x0010, 0x0001};
inline constexpr SnacId BartUpload{0x0010, 0x0002};
inline constexpr SnacId BartUploadReply{0x0010, 0x0003};
inline constexpr SnacId BartDownload{0x0010, 0x0004};
inline constexpr SnacId BartDownloadReply{0x0010, 0x0005};
// Server-stored buddy list (0x0013).
inline constexpr SnacId FeedbagError{0x0013, 0x0001};
inline constexpr SnacId FeedbagRightsRequest{0x0013, 0x0002};
inline constexpr SnacId FeedbagRightsReply{0x0013, 0x0003};
inline constexpr SnacId FeedbagQuery{0x0013, 0x0004};
inline constexpr SnacId FeedbagReply{0x0013, 0x0006};
inline constexpr SnacId FeedbagActivate{0x0013, 0x0007};
inline constexpr SnacId FeedbagInsert{0x0013, 0x0008};
inline constexpr SnacId FeedbagUpdate{0x0013, 0x0009};
inline constexpr SnacId FeedbagDelete{0x0013, 0x000A};
inline constexpr SnacId FeedbagStatus{0x0013, 0x000E};
inline constexpr SnacId FeedbagNotModified{0x0013, 0x000F};
inline constexpr SnacId FeedbagStartEdit{0x0013, 0x0011};
inline constexpr SnacId FeedbagEndEdit{0x0013, 0x0012};
// Authorization (0x0017), on the login connection.
inline constexpr SnacId AuthError{0x0017, 0x0001};
inline constexpr SnacId AuthLoginRequest{0x0017, 0x0002};
inline constexpr SnacId AuthLoginReply{0x0017, 0x0003};
inline constexpr SnacId AuthKeyRequest{0x0017, 0x0006};
inline constexpr SnacId AuthKeyReply{0x0017, 0x0007};
} // namespace Snacs

// The readable name of a SNAC ("ICBM: send message"); empty for one the
// program does not know.
QString snacLabel(SnacId id);
