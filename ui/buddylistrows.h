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
    // The look belongs to the list and outlives its rows.
    // verified: the list's peer keys of verified buddies, read when painted.
    // icons: the list's pictures by peer key, read when painted.
    BuddyRowItem(const BuddyListWindow::Buddy& buddy, const BuddyListWindow::Look* look,
                 const QSet<QString>* verified = nullptr, const QHash<QString, QImage>* icons = nullptr);

    // Takes the record's values without notifying the view: during a presence
    // burst every notification would make the tree walk all rows above this
    // one. The owner repaints once per turn instead.
    void apply(const BuddyListWindow::Buddy& buddy);
    bool online() const { return m_online; }
    QVariant data(int column, int role) const override;
    // Order inside one group: the sort comparator with equal groups.
    bool operator<(const QTreeWidgetItem& other) const override;

private:
    const BuddyListWindow::Look* m_look;
    const QSet<QString>* m_verified;
    const QHash<QString, QImage>* m_icons;
    QString m_screenName;
    QString m_displayName;
    QString m_nameLine;
    QString m_statusLine;
    QString m_dotColor;
    bool m_online = false;
};

class BuddyRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
