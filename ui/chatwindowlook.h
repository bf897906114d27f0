#pragma once

#include "ui/palette.h"

// Colours the conversation window adds to the shared palette (cards use Palette::card).
namespace ChatWindowLook {
inline constexpr QLatin1StringView outgoingBorder{"#9FC4E6"};
inline constexpr QLatin1StringView encryptionBar{"#F7F7F7"};
inline constexpr QLatin1StringView headerHover{"#D5DEE7"};
inline constexpr QLatin1StringView avatarBackground{"#E8EEF5"};
}
