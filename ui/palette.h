#pragma once

#include <QLatin1StringView>

// The one palette every window styles itself with.
namespace Palette {
inline constexpr QLatin1StringView background{"#F2F2F2"};
inline constexpr QLatin1StringView text{"#202124"};
inline constexpr QLatin1StringView header{"#E1E7EE"};
inline constexpr QLatin1StringView border{"#B8C2CC"};
inline constexpr QLatin1StringView muted{"#6B7280"};
inline constexpr QLatin1StringView accent{"#2B78C5"};
inline constexpr QLatin1StringView error{"#B3261E"};
inline constexpr QLatin1StringView away{"#E0A000"};
inline constexpr QLatin1StringView online{"#22A447"};
inline constexpr QLatin1StringView fontFamily{"Segoe UI"};
}

// Shades the pages add to the palette.
namespace Palette {
inline constexpr QLatin1StringView card{"#FFFFFF"};
inline constexpr QLatin1StringView hover{"#E8EDF2"};
inline constexpr QLatin1StringView disabledAccent{"#5B8DB8"};
inline constexpr QLatin1StringView busy{"#D32F2F"};
inline constexpr QLatin1StringView offline{"#000000"};
// Text and glyphs drawn on the accent colour.
inline constexpr QLatin1StringView onAccent{"#FFFFFF"};
}

// Shades of the conversation window (its cards use card).
namespace Palette {
inline constexpr QLatin1StringView outgoingBorder{"#9FC4E6"};
inline constexpr QLatin1StringView encryptionBar{"#F7F7F7"};
inline constexpr QLatin1StringView headerHover{"#D5DEE7"};
inline constexpr QLatin1StringView avatarBackground{"#E8EEF5"};
}
