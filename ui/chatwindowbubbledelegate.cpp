#include "ui/chatwindowbubbledelegate.h"

#include "ui/chatwindow.h"
#include "ui/chatwindowlook.h"
#include "ui/palette.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>

namespace {

// The bubble's box: a 1-pixel border, 8 pixels of padding and contents margins
// of 10 × 7 around the text.
constexpr int kBorder = 1;
constexpr int kPadding = 8;
constexpr int kMarginX = 10;
constexpr int kMarginY = 7;
constexpr int kInsetX = kBorder + kPadding + kMarginX;
constexpr int kInsetY = kBorder + kPadding + kMarginY;
constexpr int kRowMargin = 4;
constexpr int kRowExtraHeight = 12;
constexpr qreal kRadius = 8.0;

QFont bubbleFont()
{
    QFont font(Palette::fontFamily.toString());
    font.setPixelSize(14);
    return font;
}

void prepareDocument(QTextDocument& document, const QString& html)
{
    document.setDefaultFont(bubbleFont());
    document.setDocumentMargin(0);
    document.setHtml(html);
}

} // namespace

ChatWindowBubbleDelegate::ChatWindowBubbleDelegate(QWidget* window, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_window(window)
{
}

int ChatWindowBubbleDelegate::maximumBubbleWidth(int windowWidth)
{
    return windowWidth <= 241 ? 180 : windowWidth * 3 / 4;
}

QSizeF ChatWindowBubbleDelegate::textSize(const QString& html, int maximumTextWidth) const
{
    if (maximumTextWidth != m_cacheWidth) {
        m_textSizes.clear();
        m_cacheWidth = maximumTextWidth;
    }
    const auto cached = m_textSizes.constFind(html);
    if (cached != m_textSizes.constEnd())
        return *cached;

    QTextDocument document;
    prepareDocument(document, html);
    document.setTextWidth(maximumTextWidth);
    // Short messages get a bubble as wide as their text, long ones wrap.
    const qreal width = qMin<qreal>(document.idealWidth(), maximumTextWidth);
    document.setTextWidth(width);
    const QSizeF size(width, document.size().height());
    m_textSizes.insert(html, size);
    return size;
}

QSize ChatWindowBubbleDelegate::bubbleSize(const QModelIndex& index) const
{
    const int windowWidth = m_window ? m_window->width() : 430;
    const int maximumText = qMax(1, maximumBubbleWidth(windowWidth) - 2 * kInsetX);
    const QSizeF text = textSize(index.data(ChatWindow::BubbleHtmlRole).toString(), maximumText);
    return QSize(qCeil(text.width()) + 2 * kInsetX, qCeil(text.height()) + 2 * kInsetY);
}

QSize ChatWindowBubbleDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QSize bubble = bubbleSize(index);
    return QSize(qMax(option.rect.width(), bubble.width() + 2 * kRowMargin), bubble.height() + kRowExtraHeight);
}

QRect ChatWindowBubbleDelegate::bubbleRect(const QRect& rowRect, const QModelIndex& index) const
{
    const QSize bubble = bubbleSize(index);
    const bool outgoing = index.data(ChatWindow::OutgoingRole).toBool();
    const int x = outgoing ? rowRect.right() - kRowMargin - bubble.width() + 1 : rowRect.left() + kRowMargin;
    const int y = rowRect.top() + kRowExtraHeight / 2;
    return QRect(QPoint(x, y), bubble);
}

void ChatWindowBubbleDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    const bool outgoing = index.data(ChatWindow::OutgoingRole).toBool();
    const QRect bubble = bubbleRect(option.rect, index);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    path.addRoundedRect(QRectF(bubble).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter->setPen(QPen(QColor(outgoing ? ChatWindowLook::outgoingBorder : Palette::border), kBorder));
    painter->setBrush(QColor(outgoing ? Palette::header : ChatWindowLook::card));
    painter->drawPath(path);

    QTextDocument document;
    prepareDocument(document, index.data(ChatWindow::BubbleHtmlRole).toString());
    document.setTextWidth(bubble.width() - 2 * kInsetX);
    painter->translate(bubble.left() + kInsetX, bubble.top() + kInsetY);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = option.palette;
    context.palette.setColor(QPalette::Text, QColor(Palette::text));
    context.clip = QRectF(0, 0, document.textWidth(), document.size().height());
    document.documentLayout()->draw(painter, context);
    painter->restore();
}

#include "moc_chatwindowbubbledelegate.cpp"
