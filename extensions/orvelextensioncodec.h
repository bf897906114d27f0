#pragma once

#include "extensions/orvelextensionframe.h"

#include <QString>

// Turns extension frames into one line of message text ("[[OCX1|…]]") and back,
// and names messages so both ends of a conversation can refer to the same one.
class OrvelExtensionCodec
{
public:
    OrvelExtensionCodec() = delete;

    static QString encode(const OrvelExtensionFrame& frame);
    // True when text is exactly one frame of a known type. The fields of frame
    // are filled whenever the payload parses, even for an unknown type.
    static bool decode(const QString& text, OrvelExtensionFrame& frame);
    // 24 lower-case hexadecimal characters; sender and recipient are compared
    // without letter case and spaces, the text exactly.
    static QString messageId(const QString& sender, const QString& recipient, const QString& text);
};
