#pragma once

#include "ui/buddylistwindow.h"

#include <QStyledItemDelegate>
#include <QTreeWidgetItem>

// A buddy row. Rows are painted by BuddyRowDelegate rather than carrying a widget
// each: thousands of row widgets make every rebuild of a big list stall the GUI.
class BuddyRowItem : public QTreeWidgetItem
{
public:
    static constexpr int Type = QTreeWidgetItem::UserType + 1;
    BuddyRowItem(const BuddyListWindow::Buddy& buddy, const bool* alphabetical);

    void apply(const BuddyListWindow::Buddy& buddy);
    bool online() const { return m_online; }
    // Order inside one group: the sort comparator with equal groups.
    bool operator<(const QTreeWidgetItem& other) const override;

private:
    const bool* m_alphabetical;
    QString m_displayName;
    bool m_online = false;
};

class BuddyRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
