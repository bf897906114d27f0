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

// The SNAC families the program speaks.
namespace SnacFamily {
inline constexpr quint16 Service = 0x0001;
inline constexpr quint16 Locate = 0x0002;
inline constexpr quint16 Buddy = 0x0003;
inline constexpr quint16 Icbm = 0x0004;
inline constexpr quint16 Privacy = 0x0009;
inline constexpr quint16 Navigation = 0x000D;
inline constexpr quint16 Chat = 0x000E;
inline constexpr quint16 Bart = 0x0010;
inline constexpr quint16 Feedbag = 0x0013;
inline constexpr quint16 Auth = 0x0017;
} // namespace SnacFamily

// Every SNAC the program sends or handles, named once. Code says
// Snacs::IcbmSend, not 0x0004/0x0006; snacLabel gives the name people read in
// the event log. A new SNAC gets a constant here and a row in snacs.cpp.
namespace Snacs {
// Generic service, on every connection.
inline constexpr SnacId ServiceError{SnacFamily::Service, 0x0001};
inline constexpr SnacId ServiceClientReady{SnacFamily::Service, 0x0002};
inline constexpr SnacId ServiceHostOnline{SnacFamily::Service, 0x0003};
inline constexpr SnacId ServiceRequest{SnacFamily::Service, 0x0004};
inline constexpr SnacId ServiceRedirect{SnacFamily::Service, 0x0005};
inline constexpr SnacId ServiceRateRequest{SnacFamily::Service, 0x0006};
inline constexpr SnacId ServiceRateReply{SnacFamily::Service, 0x0007};
inline constexpr SnacId ServiceRateAck{SnacFamily::Service, 0x0008};
inline constexpr SnacId ServiceRateChange{SnacFamily::Service, 0x000A};
inline constexpr SnacId ServiceSelfInfoRequest{SnacFamily::Service, 0x000E};
inline constexpr SnacId ServiceSelfInfo{SnacFamily::Service, 0x000F};
inline constexpr SnacId ServiceWarned{SnacFamily::Service, 0x0010};
inline constexpr SnacId ServiceSetIdle{SnacFamily::Service, 0x0011};
inline constexpr SnacId ServiceClientVersions{SnacFamily::Service, 0x0017};
inline constexpr SnacId ServiceHostVersions{SnacFamily::Service, 0x0018};
inline constexpr SnacId ServiceSetStatus{SnacFamily::Service, 0x001E};
inline constexpr SnacId ServiceExtendedStatus{SnacFamily::Service, 0x0021};
// Locate: profiles and away messages.
inline constexpr SnacId LocateError{SnacFamily::Locate, 0x0001};
inline constexpr SnacId LocateRightsRequest{SnacFamily::Locate, 0x0002};
inline constexpr SnacId LocateRightsReply{SnacFamily::Locate, 0x0003};
inline constexpr SnacId LocateSetInfo{SnacFamily::Locate, 0x0004};
inline constexpr SnacId LocateUserInfoQuery{SnacFamily::Locate, 0x0005};
inline constexpr SnacId LocateUserInfoReply{SnacFamily::Locate, 0x0006};
// Buddy: arrivals and departures.
inline constexpr SnacId BuddyRightsRequest{SnacFamily::Buddy, 0x0002};
inline constexpr SnacId BuddyRightsReply{SnacFamily::Buddy, 0x0003};
inline constexpr SnacId BuddyArrived{SnacFamily::Buddy, 0x000B};
inline constexpr SnacId BuddyDeparted{SnacFamily::Buddy, 0x000C};
// ICBM: instant messages, typing, warnings, rendezvous.
inline constexpr SnacId IcbmError{SnacFamily::Icbm, 0x0001};
inline constexpr SnacId IcbmSetParameters{SnacFamily::Icbm, 0x0002};
inline constexpr SnacId IcbmParameterQuery{SnacFamily::Icbm, 0x0004};
inline constexpr SnacId IcbmParameterReply{SnacFamily::Icbm, 0x0005};
inline constexpr SnacId IcbmSend{SnacFamily::Icbm, 0x0006};
inline constexpr SnacId IcbmIncoming{SnacFamily::Icbm, 0x0007};
inline constexpr SnacId IcbmWarn{SnacFamily::Icbm, 0x0008};
inline constexpr SnacId IcbmWarnReply{SnacFamily::Icbm, 0x0009};
inline constexpr SnacId IcbmClientError{SnacFamily::Icbm, 0x000B};
inline constexpr SnacId IcbmHostAck{SnacFamily::Icbm, 0x000C};
inline constexpr SnacId IcbmTyping{SnacFamily::Icbm, 0x0014};
// Privacy.
inline constexpr SnacId PrivacyBlock{SnacFamily::Privacy, 0x0007};
inline constexpr SnacId PrivacyUnblock{SnacFamily::Privacy, 0x0008};
// Chat navigation and chat rooms, on their own connections.
inline constexpr SnacId NavigationError{SnacFamily::Navigation, 0x0001};
inline constexpr SnacId NavigationCreate{SnacFamily::Navigation, 0x0008};
inline constexpr SnacId NavigationInfo{SnacFamily::Navigation, 0x0009};
inline constexpr SnacId ChatError{SnacFamily::Chat, 0x0001};
inline constexpr SnacId ChatRoomInfo{SnacFamily::Chat, 0x0002};
inline constexpr SnacId ChatUsersJoined{SnacFamily::Chat, 0x0003};
inline constexpr SnacId ChatUsersLeft{SnacFamily::Chat, 0x0004};
inline constexpr SnacId ChatSend{SnacFamily::Chat, 0x0005};
inline constexpr SnacId ChatIncoming{SnacFamily::Chat, 0x0006};
// Buddy icons.
inline constexpr SnacId BartError{SnacFamily::Bart, 0x0001};
inline constexpr SnacId BartUpload{SnacFamily::Bart, 0x0002};
inline constexpr SnacId BartUploadReply{SnacFamily::Bart, 0x0003};
inline constexpr SnacId BartDownload{SnacFamily::Bart, 0x0004};
inline constexpr SnacId BartDownloadReply{SnacFamily::Bart, 0x0005};
// Server-stored buddy list.
inline constexpr SnacId FeedbagError{SnacFamily::Feedbag, 0x0001};
inline constexpr SnacId FeedbagRightsRequest{SnacFamily::Feedbag, 0x0002};
inline constexpr SnacId FeedbagRightsReply{SnacFamily::Feedbag, 0x0003};
inline constexpr SnacId FeedbagQuery{SnacFamily::Feedbag, 0x0004};
inline constexpr SnacId FeedbagQueryIfModified{SnacFamily::Feedbag, 0x0005};
inline constexpr SnacId FeedbagReply{SnacFamily::Feedbag, 0x0006};
inline constexpr SnacId FeedbagActivate{SnacFamily::Feedbag, 0x0007};
inline constexpr SnacId FeedbagInsert{SnacFamily::Feedbag, 0x0008};
inline constexpr SnacId FeedbagUpdate{SnacFamily::Feedbag, 0x0009};
inline constexpr SnacId FeedbagDelete{SnacFamily::Feedbag, 0x000A};
inline constexpr SnacId FeedbagStatus{SnacFamily::Feedbag, 0x000E};
inline constexpr SnacId FeedbagNotModified{SnacFamily::Feedbag, 0x000F};
inline constexpr SnacId FeedbagStartEdit{SnacFamily::Feedbag, 0x0011};
inline constexpr SnacId FeedbagEndEdit{SnacFamily::Feedbag, 0x0012};
// Authorization, on the login connection.
inline constexpr SnacId AuthError{SnacFamily::Auth, 0x0001};
inline constexpr SnacId AuthLoginRequest{SnacFamily::Auth, 0x0002};
inline constexpr SnacId AuthLoginReply{SnacFamily::Auth, 0x0003};
inline constexpr SnacId AuthKeyRequest{SnacFamily::Auth, 0x0006};
inline constexpr SnacId AuthKeyReply{SnacFamily::Auth, 0x0007};
} // namespace Snacs

// The readable name of a SNAC ("ICBM: send message"); empty for one the
// program does not know. The text is static: the view stays valid.
QLatin1StringView snacLabel(SnacId id);
