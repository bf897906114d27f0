#pragma once

#include "support/readthrough.h"
#include "ui/chatwindow.h"

#include <QListWidget>
#include <QVariant>

#include <optional>

// A conversation's message list, or null while it has no window.
inline QListWidget* messageList(ChatWindow* window)
{
    return window ? window->findChild<QListWidget*>(QStringLiteral("messageList")) : nullptr;
}

// The rows of a conversation, or nothing while it has no window.
inline std::optional<int> rowCount(ChatWindow* window)
{
    return readThrough(messageList(window), &QListWidget::count);
}

// What a row of a conversation holds in a role, or nothing while the row is missing.
inline std::optional<QVariant> rowData(ChatWindow* window, int row, int role)
{
    QListWidget* list = messageList(window);
    return readThrough(list ? list->item(row) : nullptr, [role](const QListWidgetItem& item) { return item.data(role); });
}
