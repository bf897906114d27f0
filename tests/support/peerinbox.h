#pragma once

#include "extensions/orvelextensionframe.h"

#include <QList>
#include <QString>
#include <QStringList>

// What the peer's client received: the raw text and, where its encryption
// manager was listening, what that made of it.
struct PeerInbox
{
    struct Message
    {
        QString raw;
        QString text;
        bool sealed = false;
    };
    QList<Message> messages;

    bool hasText(const QString& text) const;
    bool rawContains(const QString& text) const;
    // Receipts of the given type, as "id" or "id (plain)".
    QStringList receipts(OrvelExtensionFrame::Type type) const;
};
