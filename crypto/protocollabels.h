#pragma once

#include <string_view>

// Fixed texts of the client-to-client protocols. Every Orvel Dora client must
// use exactly these bytes: they are mixed into tags, key derivations and
// associated data, so changing one breaks compatibility with every peer.
namespace ProtocolLabels {

// Frame markers carried in message text.
inline constexpr std::string_view ocenc2Prefix = "[[OCENC2|";
inline constexpr std::string_view ocenc1Prefix = "[[OCENC1|";
inline constexpr std::string_view ocroom1Prefix = "[[OCROOM1|";
inline constexpr std::string_view frameSuffix = "]]";
inline constexpr std::string_view ocenc2Protocol = "OCENC2";

// Secure-session handshake.
inline constexpr std::string_view transcriptLabel = "OD-TR2|";
inline constexpr std::string_view helloLabel = "OD-OCENC2-HI|";
inline constexpr std::string_view ackLabel = "OD-OCENC2A|";
inline constexpr std::string_view confirmLabel = "OD-OCENC2-CONF|";
inline constexpr std::string_view sessionInfoLabel = "OD-SESS|";
inline constexpr std::string_view sessionSalt = "Orvel Dora OCENC2 session v1";

// Message envelope and file-transfer keys.
inline constexpr std::string_view aadLabel = "OrvelDora-MSG2v1";
inline constexpr std::string_view fileSalt = "OrvelDora-OCFT2";
inline constexpr std::string_view fileInfoLabel = "OCFT|";

// Secure rooms.
inline constexpr std::string_view roomLabel = "OrvelDora-OCROOM1";

static_assert(transcriptLabel.size() == 7 && transcriptLabel.back() == '|');
static_assert(helloLabel.size() == 13 && helloLabel.back() == '|');
static_assert(ackLabel.size() == 11 && ackLabel.back() == '|');
static_assert(confirmLabel.size() == 15 && confirmLabel.back() == '|');
static_assert(sessionInfoLabel.size() == 8 && sessionInfoLabel.back() == '|');
static_assert(sessionSalt.size() == 28);
static_assert(aadLabel.size() == 16);
static_assert(fileSalt.size() == 15);
static_assert(fileInfoLabel.size() == 5 && fileInfoLabel.back() == '|');
static_assert(roomLabel.size() == 17);

namespace detail {
inline constexpr std::string_view all[] = {transcriptLabel, helloLabel, ackLabel, confirmLabel, sessionInfoLabel,
                                           sessionSalt, aadLabel, fileSalt, fileInfoLabel, roomLabel};
constexpr bool pairwiseDistinct()
{
    for (std::size_t i = 0; i < std::size(all); ++i)
        for (std::size_t j = i + 1; j < std::size(all); ++j)
            if (all[i] == all[j])
                return false;
    return true;
}
constexpr bool allAscii()
{
    for (std::string_view label : all)
        for (char c : label)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
                return false;
    return true;
}
} // namespace detail
static_assert(detail::pairwiseDistinct(), "protocol labels must differ so their uses cannot collide");
static_assert(detail::allAscii());

} // namespace ProtocolLabels
