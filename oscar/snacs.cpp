/*
 * Gives each SNAC kind the program knows the label the event log shows. The rows of Names, written
 * in any order, are copied and sorted while compiling by a key that packs family and subtype into
 * one 32-bit number. A static_assert stops the build if any SNAC is named twice. snacLabel then
 * finds a row by binary search, using the same ordering the sort used, so the two must never
 * differ.
 */
#include "oscar/snacs.h"

#include <algorithm>
#include <array>

namespace {

// One row of the table: a SNAC and its readable name.
struct SnacName
{
    // std::array in SortedNames needs a default row to build its elements before the copy fills
    // them inside a constant expression.
    constexpr SnacName() = default;
    constexpr SnacName(SnacId snac, const char* text)
        : id(snac)
        , label(text)
    {
    }

    SnacId id;
    // Views the string literal of its row, which lives as long as the program, so snacLabel can
    // hand it out. The search probe passes nullptr, which gives an empty view that is never read.
    QLatin1StringView label;
};

constexpr quint32 key(SnacId id)
{
    // Family goes in the high 16 bits and subtype in the low 16, so keys order by family first,
    // then subtype: IcbmSend {0x0004, 0x0006} gives 0x00040006, below every Privacy key, which
    // starts at 0x00090000.
    return quint32(id.family) << 16 | id.subtype;
}

// The one ordering shared by std::sort and std::lower_bound; searching by any other order would
// miss rows.
constexpr bool comesBefore(const SnacName& a, const SnacName& b)
{
    return key(a.id) < key(b.id);
}

// The names the event log shows: the family, then what the SNAC does.
constexpr SnacName Names[] = {
    {Snacs::ServiceError, "service: error"},
    {Snacs::ServiceClientReady, "service: client ready"},
    {Snacs::ServiceHostOnline, "service: host online"},
    {Snacs::ServiceRequest, "service: service request"},
    {Snacs::ServiceRedirect, "service: redirect"},
    {Snacs::ServiceRateRequest, "service: rate request"},
    {Snacs::ServiceRateReply, "service: rate classes"},
    {Snacs::ServiceRateAck, "service: rate acknowledgement"},
    {Snacs::ServiceRateChange, "service: rate change"},
    {Snacs::ServiceSelfInfoRequest, "service: own information request"},
    {Snacs::ServiceSelfInfo, "service: own information"},
    {Snacs::ServiceWarned, "service: warned"},
    {Snacs::ServiceSetIdle, "service: set idle time"},
    {Snacs::ServiceClientVersions, "service: client versions"},
    {Snacs::ServiceHostVersions, "service: host versions"},
    {Snacs::ServiceSetStatus, "service: set status"},
    {Snacs::ServiceExtendedStatus, "service: own icon or status"},
    {Snacs::LocateError, "locate: error"},
    {Snacs::LocateRightsRequest, "locate: rights request"},
    {Snacs::LocateRightsReply, "locate: rights"},
    {Snacs::LocateSetInfo, "locate: set profile or away message"},
    {Snacs::LocateUserInfoQuery, "locate: user information query"},
    {Snacs::LocateUserInfoReply, "locate: user information"},
    {Snacs::BuddyRightsRequest, "buddy: rights request"},
    {Snacs::BuddyRightsReply, "buddy: rights"},
    {Snacs::BuddyArrived, "buddy: arrived"},
    {Snacs::BuddyDeparted, "buddy: departed"},
    {Snacs::IcbmError, "ICBM: error"},
    {Snacs::IcbmSetParameters, "ICBM: set parameters"},
    {Snacs::IcbmParameterQuery, "ICBM: parameter query"},
    {Snacs::IcbmParameterReply, "ICBM: parameters"},
    {Snacs::IcbmSend, "ICBM: send message"},
    {Snacs::IcbmIncoming, "ICBM: incoming message"},
    {Snacs::IcbmWarn, "ICBM: warn"},
    {Snacs::IcbmWarnReply, "ICBM: warning result"},
    {Snacs::IcbmClientError, "ICBM: client error"},
    {Snacs::IcbmHostAck, "ICBM: server acknowledgement"},
    {Snacs::IcbmTyping, "ICBM: typing"},
    {Snacs::PrivacyBlock, "privacy: block"},
    {Snacs::PrivacyUnblock, "privacy: unblock"},
    {Snacs::NavigationError, "chat navigation: error"},
    {Snacs::NavigationCreate, "chat navigation: create or find room"},
    {Snacs::NavigationInfo, "chat navigation: room information"},
    {Snacs::ChatError, "chat: error"},
    {Snacs::ChatRoomInfo, "chat: room information"},
    {Snacs::ChatUsersJoined, "chat: users joined"},
    {Snacs::ChatUsersLeft, "chat: users left"},
    {Snacs::ChatSend, "chat: send message"},
    {Snacs::ChatIncoming, "chat: incoming message"},
    {Snacs::BartError, "icons: error"},
    {Snacs::BartUpload, "icons: upload"},
    {Snacs::BartUploadReply, "icons: upload result"},
    {Snacs::BartDownload, "icons: download"},
    {Snacs::BartDownloadReply, "icons: icon"},
    {Snacs::FeedbagError, "buddy list: error"},
    {Snacs::FeedbagRightsRequest, "buddy list: rights request"},
    {Snacs::FeedbagRightsReply, "buddy list: rights"},
    {Snacs::FeedbagQuery, "buddy list: query"},
    {Snacs::FeedbagQueryIfModified, "buddy list: query if modified"},
    {Snacs::FeedbagReply, "buddy list: items"},
    {Snacs::FeedbagActivate, "buddy list: activate"},
    {Snacs::FeedbagInsert, "buddy list: add"},
    {Snacs::FeedbagUpdate, "buddy list: change"},
    {Snacs::FeedbagDelete, "buddy list: remove"},
    {Snacs::FeedbagStatus, "buddy list: edit results"},
    {Snacs::FeedbagNotModified, "buddy list: not modified"},
    {Snacs::FeedbagStartEdit, "buddy list: start of edits"},
    {Snacs::FeedbagEndEdit, "buddy list: end of edits"},
    {Snacs::AuthError, "authorization: error"},
    {Snacs::AuthLoginRequest, "authorization: login request"},
    {Snacs::AuthLoginReply, "authorization: login reply"},
    {Snacs::AuthKeyRequest, "authorization: key request"},
    {Snacs::AuthKeyReply, "authorization: key"},
};

// Sorted once by the compiler, so a row may go anywhere in the table above and
// a name is found by binary search: the diagnostics export names every SNAC
// line of a full log.
constexpr auto SortedNames = [] {
    // Sized from Names, so adding a row needs no count kept by hand.
    std::array<SnacName, std::size(Names)> sorted{};
    std::copy(std::begin(Names), std::end(Names), sorted.begin());
    // std::sort is constexpr from C++20, so the sorted table is built while compiling.
    std::sort(sorted.begin(), sorted.end(), comesBefore);
    return sorted;
}();

// After the sort, equal ids sit side by side, so comparing neighbours finds every duplicate.
// Without this check, which label a duplicated SNAC got would depend on the sort.
static_assert(std::adjacent_find(SortedNames.begin(), SortedNames.end(),
                                 [](const SnacName& a, const SnacName& b) { return a.id == b.id; })
                  == SortedNames.end(),
              "a SNAC is named twice");

} // namespace

QLatin1StringView snacLabel(SnacId id)
{
    // The probe row carries only the id; comesBefore compares ids alone. lower_bound returns the
    // first row whose key is not less than it.
    const auto found = std::lower_bound(SortedNames.begin(), SortedNames.end(), SnacName{id, nullptr}, comesBefore);
    // That row may have a larger key, or be the end when the id is past the last row, so only an
    // equal id counts as found.
    if (found != SortedNames.end() && found->id == id)
        return found->label;
    // An empty view for any SNAC absent from the table, such as a subtype the program does not
    // handle.
    return {};
}
