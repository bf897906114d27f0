#pragma once

#include <QMetaType>
#include <QString>

// One client-to-client notice about a conversation message, carried inside
// ordinary message text so the server and older clients need not know it.
struct OrvelExtensionFrame
{
    // A fixed underlying type: a peer or caller may hand over any number, and
    // encoding must be able to look at it without undefined behaviour.
    enum Type : int {
        Reaction = 0,
        Read = 1,
        Received = 2,
        Correction = 3,
        Capabilities = 4,
        AutoReply = 5,
        Invalid = 6,
    };

    Type type = Invalid;
    QString id;      // messageId of the message the frame refers to
    QString value;   // reaction text, replacement text, or free text
    qint64 time = 0; // ms since the epoch (UTC); 0 means "now" when encoding
};

Q_DECLARE_METATYPE(OrvelExtensionFrame)
