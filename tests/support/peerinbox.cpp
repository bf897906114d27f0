/*
 * Searches the recorded messages by exact decoded text, by substring of the raw text, or by
 * decoding each text as an extension frame and collecting the ids of one frame type.
 */
#include "support/peerinbox.h"

#include "extensions/orvelextensioncodec.h"

bool PeerInbox::hasText(const QString& text) const
{
    for (const Message& m : messages)
        if (m.text == text)
            return true;
    return false;
}

bool PeerInbox::rawContains(const QString& text) const
{
    for (const Message& m : messages)
        if (m.raw.contains(text))
            return true;
    return false;
}

QStringList PeerInbox::receipts(OrvelExtensionFrame::Type type) const
{
    QStringList found;
    for (const Message& m : messages) {
        OrvelExtensionFrame frame;
        // Texts that do not decode are skipped. Receipts that arrived unsealed get " (plain)" so
        // tests can tell them apart.
        if (OrvelExtensionCodec::decode(m.text, frame) && frame.type == type)
            found << (m.sealed ? frame.id : frame.id + QStringLiteral(" (plain)"));
    }
    return found;
}
