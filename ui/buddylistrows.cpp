/*
 * Buddy rows copy display strings from a buddy record in apply() and serve them through custom
 * roles on column 0. Two values, the verified flag and the icon, are looked up live in sets owned
 * by the list. The delegate draws each row from those roles alone. It has a compact one-line
 * layout and a two-line layout with an avatar at the right. Because apply() does not notify the
 * view, the owner must trigger the repaint itself.
 */
#include "ui/buddylistrows.h"

#include "oscar/peerkey.h"
#include "ui/buddyicon.h"
#include "ui/palette.h"
#include "ui/plaintooltip.h"

#include <QApplication>
#include <QPainter>

namespace {
// Avatar side in logical pixels, reduced when the row area is shorter.
constexpr int kAvatarSize = 28;
constexpr int kAvatarGap = 8; // between the text and the picture
}

BuddyRowItem::BuddyRowItem(const BuddyListWindow::Buddy& buddy, const BuddyListWindow::Look* look,
                           const QSet<QString>* verified, const QHash<QString, QImage>* icons)
    : QTreeWidgetItem(Type)
    , m_look(look)
    , m_verified(verified)
    , m_icons(icons)
{
    apply(buddy);
}

void BuddyRowItem::apply(const BuddyListWindow::Buddy& buddy)
{
    m_screenName = buddy.screenName;
    // The display name is the alias when one is set; it is what rows are sorted by.
    m_displayName = buddy.alias.isEmpty() ? buddy.screenName : buddy.alias;
    m_online = buddy.online;
    m_nameLine = BuddyListWindow::nameLine(buddy, *m_look);
    // A badge of 3 turns "Ann" into "Ann   [3]"; being part of the name line, it is also elided
    // with the name and shown in the tooltip.
    if (buddy.badge > 0)
        m_nameLine += QStringLiteral("   [%1]").arg(buddy.badge);
    m_statusLine = BuddyListWindow::statusLine(buddy);
    m_dotColor = BuddyListWindow::dotColor(buddy);
}

QVariant BuddyRowItem::data(int column, int role) const
{
    // Only column 0 carries the buddy roles.
    if (column != 0)
        return QTreeWidgetItem::data(column, role);
    switch (role) {
    case BuddyListWindow::ScreenNameRole:
        return m_screenName;
    case BuddyListWindow::DisplayNameRole:
        return m_displayName;
    case BuddyListWindow::NameLineRole:
        return m_nameLine;
    case Qt::ToolTipRole:
        return plainToolTip(m_nameLine);
    case BuddyListWindow::StatusLineRole:
        return m_statusLine;
    case BuddyListWindow::DotColorRole:
        return m_dotColor;
    case BuddyListWindow::OnlineRole:
        return m_online;
    case BuddyListWindow::CompactRole:
        return m_look->compact;
    case BuddyListWindow::VerifiedRole:
        // Looked up at each call by peer key, so a change to the list's set shows at the next
        // paint without calling apply().
        return m_verified && m_verified->contains(PeerKey::of(m_screenName));
    case BuddyListWindow::IconRole:
        // A buddy with no stored picture gives a null image, which the delegate paints as
        // initials.
        return m_icons ? m_icons->value(PeerKey::of(m_screenName)) : QImage();
    case Qt::SizeHintRole:
        // Width 0 leaves the width to the view; only the height follows the compact setting.
        return QSize(0, m_look->compact ? BuddyListWindow::CompactRowHeight : BuddyListWindow::RowHeight);
    default:
        return QTreeWidgetItem::data(column, role);
    }
}

bool BuddyRowItem::operator<(const QTreeWidgetItem& other) const
{
    // Against an item of another type, the base comparison decides.
    if (other.type() != Type)
        return QTreeWidgetItem::operator<(other);
    const auto& b = static_cast<const BuddyRowItem&>(other);
    // With alphabetical off, an online "zed" sorts before an offline "amy"; with it on, or when
    // both rows have the same state, "amy" comes first.
    if (m_look->alphabetical || m_online == b.m_online)
        return m_displayName.compare(b.m_displayName, Qt::CaseInsensitive) < 0;
    return m_online;
}

void BuddyRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Items without a screen name are painted the default way.
    if (!index.data(BuddyListWindow::ScreenNameRole).isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // Background, selection and bottom line come from the style sheet.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // Text and icon are cleared so the style draws only the background and selection.
    opt.text.clear();
    opt.icon = QIcon();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const bool compact = index.data(BuddyListWindow::CompactRole).toBool();
    // The content area is inset 8 pixels at each side, and 3 at top and bottom (1 when compact).
    const QRect area = opt.rect.adjusted(8, compact ? 1 : 3, -8, compact ? -1 : -3);
    painter->save();
    QFont dotFont = opt.font;
    dotFont.setPixelSize(compact ? 12 : 15);
    painter->setFont(dotFont);
    painter->setPen(QColor(index.data(BuddyListWindow::DotColorRole).toString()));
    // The dot column is 14 pixels wide; in the two-line layout it starts 6 pixels down and is one
    // dot-font line tall, so the dot sits near the name line.
    const QRect dotRect = compact ? QRect(area.left(), area.top(), 14, area.height())
                                  : QRect(area.left(), area.top() + 6, 14, QFontMetrics(dotFont).height());
    painter->drawText(dotRect, Qt::AlignHCenter | (compact ? Qt::AlignVCenter : Qt::AlignTop), QStringLiteral("●"));

    QFont nameFont = opt.font;
    nameFont.setPixelSize(compact ? 13 : 14);
    QFont statusFont = opt.font;
    statusFont.setPixelSize(11);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics statusMetrics(statusFont);
    // Text starts 9 pixels after the dot column: area.left + 14 + 9 = area.left + 23.
    const int textLeft = dotRect.right() + 1 + 9;
    const int textWidth = std::max(0, area.right() - textLeft);
    const QString name = index.data(BuddyListWindow::NameLineRole).toString();
    const QString status = index.data(BuddyListWindow::StatusLineRole).toString();
    // A verified buddy's badge sits at the right end of the name line.
    const bool verified = index.data(BuddyListWindow::VerifiedRole).toBool();
    const QString badge = verified ? QStringLiteral("✓") : QString();
    // Badge width is its advance plus 6 pixels of padding, and both layouts take it from the text
    // width.
    const int badgeWidth = verified ? nameMetrics.horizontalAdvance(badge) + 6 : 0;
    const auto drawBadge = [&](int top, int height) {
        if (!verified)
            return;
        painter->setFont(nameFont);
        painter->setPen(QColor(Palette::online));
        painter->drawText(QRect(area.right() - badgeWidth, top, badgeWidth, height), Qt::AlignRight | Qt::AlignVCenter,
                          badge);
    };

    if (compact) {
        // Name, then the status in the muted colour on the same line; the
        // name keeps at least two thirds of the width.
        constexpr int gap = 8;
        // One pixel more than the advance: elidedText cuts a text given exactly its width.
        const int nameWidth = std::min(nameMetrics.horizontalAdvance(name) + 1, (textWidth - badgeWidth) * 2 / 3);
        // Example: a text width of 300 with no badge caps the name at 200; a name 80 pixels wide
        // gets 81.
        painter->setFont(nameFont);
        painter->setPen(QColor(Palette::text));
        painter->drawText(QRect(textLeft, area.top(), nameWidth, area.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          nameMetrics.elidedText(name, Qt::ElideRight, nameWidth));
        // The status follows the name's actual width, so a short name leaves more room for the
        // status.
        const int statusLeft = textLeft + nameWidth + gap;
        // The status stops before the badge, so the two never overlap.
        const int statusWidth = std::max(0, area.right() - badgeWidth - statusLeft);
        painter->setFont(statusFont);
        painter->setPen(QColor(Palette::muted));
        painter->drawText(QRect(statusLeft, area.top(), statusWidth, area.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          statusMetrics.elidedText(status, Qt::ElideRight, statusWidth));
        drawBadge(area.top(), area.height());
        painter->restore();
        return;
    }
    // The two lines are centred as one block; when the block is taller than the area, it starts at
    // the top.
    const int blockHeight = nameMetrics.height() + 1 + statusMetrics.height();
    const int top = area.top() + std::max(0, (area.height() - blockHeight) / 2);

    // The buddy's picture, or initials, at the right end of a two-line row.
    const int avatarSize = std::min(kAvatarSize, area.height());
    // The avatar is right-aligned and centred vertically, e.g. a 30-pixel area and a 28-pixel
    // avatar put it 1 pixel down.
    const QRect avatar(area.right() + 1 - avatarSize, area.top() + (area.height() - avatarSize) / 2, avatarSize,
                       avatarSize);
    // The device's pixel ratio keeps the avatar sharp on high-density screens; 1.0 is used when
    // the painter has no device.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(avatar.topLeft(),
                        BuddyIcon::round(index.data(BuddyListWindow::IconRole).value<QImage>(),
                                         index.data(BuddyListWindow::ScreenNameRole).toString(), avatarSize, ratio));
    // Both lines share this width, e.g. 200 - 28 - 8 = 164 pixels.
    const int lineWidth = std::max(0, textWidth - avatarSize - kAvatarGap);

    painter->setFont(nameFont);
    painter->setPen(QColor(Palette::text));
    const int nameWidth = std::max(0, lineWidth - badgeWidth);
    painter->drawText(QRect(textLeft, top, nameWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(name, Qt::ElideRight, nameWidth));
    if (verified) {
        painter->setPen(QColor(Palette::online));
        // Here the badge ends at the right of the name line, before the avatar gap, not at the
        // area's right edge as in the compact layout.
        painter->drawText(QRect(textLeft + lineWidth - badgeWidth, top, badgeWidth, nameMetrics.height()),
                          Qt::AlignRight | Qt::AlignVCenter, badge);
    }
    painter->setFont(statusFont);
    painter->setPen(QColor(Palette::muted));
    // The status line starts one pixel below the name line, matching the block height above.
    painter->drawText(QRect(textLeft, top + nameMetrics.height() + 1, lineWidth, statusMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      statusMetrics.elidedText(status, Qt::ElideRight, lineWidth));
    painter->restore();
}
