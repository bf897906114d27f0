#include "ui/chatwindowbubbledelegate.h"

#include "oscar/safetextdocument.h"
#include "ui/chatwindow.h"
#include "ui/palette.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTextLayout>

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
constexpr int kTimeGap = 3; // margin above the time line
constexpr int kBookmarkGap = 3; // between a bubble and its bookmark mark
constexpr int kDayHeaderPadding = 6; // above and below the day between two days' messages
constexpr int kReactionPadding = 6;   // around the reaction on its chip
constexpr int kReactionOverlap = 6;   // how far the chip reaches up over the bubble
constexpr int kReactionMaxWidth = 80; // a reaction is an emoji or two, not a message

QFont bodyFont()
{
    QFont font(Palette::fontFamily.toString());
    font.setPixelSize(14);
    return font;
}

QFont footerFont()
{
    QFont font(Palette::fontFamily.toString());
    font.setPixelSize(10);
    return font;
}

// A rich bubble's body as it is measured, painted and searched for links.
// The markup is the row's own, made from sanitised or escaped text, and the
// document loads nothing it names.
void layOut(SafeTextDocument& document, const QString& html, qreal width)
{
    document.setDefaultFont(bodyFont());
    document.setDocumentMargin(0);
    document.setHtml(html);
    document.setTextWidth(width);
}

// Lays out one paragraph at the given width; returns its height and widest line.
// When painter is set, draws it at origin.
QSizeF layoutParagraph(const QString& text, const QFont& font, qreal width, QPainter* painter,
                       const QPointF& origin)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(painter != nullptr);
    qreal height = 0;
    qreal widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
        widest = qMax(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    if (painter)
        layout.draw(painter, origin);
    return QSizeF(widest, height);
}

// The body of a plain bubble as its rich text shows it: lines kept, runs of
// white space inside a line folded to one space, as markup does. A corrected
// bubble carries its text without line breaks.
QStringList plainBodyLines(const QModelIndex& index)
{
    const QString text = index.data(ChatWindow::TextRole).toString();
    if (index.data(ChatWindow::CorrectedRole).toBool())
        return {text.simplified()};
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = line.simplified();
    return lines;
}

ChatWindow::Seal sealOf(const QModelIndex& index)
{
    return ChatWindow::Seal(index.data(ChatWindow::SealRole).toInt());
}

// The line under an incoming bubble that says how it travelled. Drawn by the
// delegate, never part of the message text.
QString sealText(ChatWindow::Seal seal)
{
    switch (seal) {
    case ChatWindow::Sealed:
        return ChatWindow::tr("End-to-end encrypted");
    case ChatWindow::NotSealed:
        return ChatWindow::tr("Not encrypted");
    case ChatWindow::NotSealedWarning:
        return ChatWindow::tr("⚠ Not encrypted — sent outside the secure session");
    case ChatWindow::SealUnknown:
        break;
    }
    return QString();
}

constexpr int kLockWidth = 8;
constexpr int kLockGap = 4;

// The seal line's size, without the gap above it; empty when there is none.
QSize sealLineSize(ChatWindow::Seal seal)
{
    const QString text = sealText(seal);
    if (text.isEmpty())
        return QSize();
    const QFontMetrics metrics(footerFont());
    const int lock = seal == ChatWindow::Sealed ? kLockWidth + kLockGap : 0;
    return QSize(lock + metrics.horizontalAdvance(text) + 1, metrics.height());
}

// A padlock drawn, not typed: no font or message can produce this shape.
void drawLock(QPainter* painter, const QRectF& box, const QColor& colour)
{
    const qreal bodyHeight = box.height() * 0.55;
    const QRectF body(box.left(), box.bottom() - bodyHeight, box.width(), bodyHeight);
    const qreal shackleWidth = box.width() * 0.6;
    const QRectF shackle(box.center().x() - shackleWidth / 2, box.top(), shackleWidth,
                         (box.height() - bodyHeight) * 2);
    painter->save();
    painter->setPen(QPen(colour, 1.3));
    painter->setBrush(Qt::NoBrush);
    painter->drawArc(shackle, 0, 180 * 16);
    painter->setPen(Qt::NoPen);
    painter->setBrush(colour);
    painter->drawRoundedRect(body, 1, 1);
    painter->restore();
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

int ChatWindowBubbleDelegate::maximumTextWidth() const
{
    const int windowWidth = m_window ? m_window->width() : 430;
    return qMax(1, maximumBubbleWidth(windowWidth) - 2 * kInsetX);
}

QSizeF ChatWindowBubbleDelegate::layoutPlain(const QModelIndex& index, qreal width, QPainter* painter,
                                             const QPointF& origin) const
{
    const bool corrected = index.data(ChatWindow::CorrectedRole).toBool();
    const QFont body = bodyFont();
    qreal height = 0;
    qreal widest = 0;
    if (painter)
        painter->setPen(QColor(Palette::text));
    for (const QString& line : plainBodyLines(index)) {
        const QSizeF size = layoutParagraph(line, body, width, painter, origin + QPointF(0, height));
        height += size.height();
        widest = qMax(widest, size.width());
    }
    const QString footer = corrected ? ChatWindow::tr("corrected") : index.data(ChatWindow::TimeTextRole).toString();
    if (!corrected)
        height += kTimeGap;
    if (painter)
        painter->setPen(QColor(index.data(ChatWindow::NotSentRole).toBool() ? Palette::error : Palette::muted));
    const QSizeF size = layoutParagraph(footer, footerFont(), width, painter, origin + QPointF(0, height));
    return QSizeF(qMax(widest, size.width()), height + size.height());
}

QSizeF ChatWindowBubbleDelegate::layoutRich(const QString& html, qreal width, QPainter* painter,
                                            const QPointF& origin, const QPalette& palette) const
{
    SafeTextDocument document;
    layOut(document, html, width);
    const QSizeF size(qMin<qreal>(document.idealWidth(), width), document.size().height());
    if (painter) {
        painter->save();
        painter->translate(origin);
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = palette;
        context.palette.setColor(QPalette::Text, QColor(Palette::text));
        context.clip = QRectF(QPointF(0, 0), QSizeF(width, size.height()));
        document.documentLayout()->draw(painter, context);
        painter->restore();
    }
    return size;
}

QSizeF ChatWindowBubbleDelegate::textSize(const QModelIndex& index) const
{
    const int width = maximumTextWidth();
    if (width != m_cacheWidth) {
        m_textSizes.clear();
        m_cacheWidth = width;
    }
    const bool plain = index.data(ChatWindow::PlainBubbleRole).toBool();
    const QString key = plain ? QStringLiteral("P%1\x1f%2\x1f%3")
                                    .arg(index.data(ChatWindow::CorrectedRole).toBool() ? 1 : 0)
                                    .arg(index.data(ChatWindow::TimeTextRole).toString(),
                                         index.data(ChatWindow::TextRole).toString())
                              : QStringLiteral("H") + index.data(ChatWindow::BubbleHtmlRole).toString();
    const auto cached = m_textSizes.constFind(key);
    if (cached != m_textSizes.constEnd())
        return *cached;
    // Short messages get a bubble as wide as their widest line, long ones wrap.
    // Narrowing to that width breaks no line differently, so one layout holds.
    const QSizeF size = plain ? layoutPlain(index, width, nullptr, QPointF())
                              : layoutRich(index.data(ChatWindow::BubbleHtmlRole).toString(), width, nullptr,
                                           QPointF(), QPalette());
    m_textSizes.insert(key, size);
    return size;
}

QSize ChatWindowBubbleDelegate::bubbleSize(const QModelIndex& index) const
{
    const QSizeF text = textSize(index);
    int width = qCeil(text.width());
    int height = qCeil(text.height());
    const QSize seal = sealLineSize(sealOf(index));
    if (!seal.isEmpty()) {
        width = qMax(width, qMin(seal.width(), maximumTextWidth()));
        height += kTimeGap + seal.height();
    }
    return QSize(width + 2 * kInsetX, height + 2 * kInsetY);
}

int ChatWindowBubbleDelegate::dayHeaderHeight(const QModelIndex& index) const
{
    if (index.data(ChatWindow::DayHeaderRole).toString().isEmpty())
        return 0;
    return QFontMetrics(footerFont()).height() + 2 * kDayHeaderPadding;
}

QSize ChatWindowBubbleDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QSize bubble = bubbleSize(index);
    return QSize(qMax(option.rect.width(), bubble.width() + 2 * kRowMargin),
                 dayHeaderHeight(index) + bubble.height() + reactionHeight(index) + kRowExtraHeight);
}

int ChatWindowBubbleDelegate::reactionHeight(const QModelIndex& index) const
{
    if (index.data(ChatWindow::ReactionRole).toString().isEmpty())
        return 0;
    return QFontMetrics(bodyFont()).height() + 2 - kReactionOverlap;
}

// On the bubble's edge away from the window's side, as messengers put it. The
// text is the peer's, so it is drawn as plain text and cut to a chip's width.
void ChatWindowBubbleDelegate::paintReaction(QPainter* painter, const QRect& bubble, const QModelIndex& index) const
{
    const QString reaction = index.data(ChatWindow::ReactionRole).toString();
    if (reaction.isEmpty())
        return;
    const QFont font = bodyFont();
    const QFontMetrics metrics(font);
    const QString shown = metrics.elidedText(reaction.simplified(), Qt::ElideRight, kReactionMaxWidth);
    const int width = metrics.horizontalAdvance(shown) + 2 * kReactionPadding;
    const int height = metrics.height() + 2;
    const bool outgoing = index.data(ChatWindow::OutgoingRole).toBool();
    const int x = outgoing ? bubble.left() + kInsetX : bubble.right() - kInsetX - width;
    const QRect chip(x, bubble.bottom() + 1 - kReactionOverlap, width, height);
    painter->setPen(QPen(QColor(Palette::border), 1));
    painter->setBrush(QColor(Palette::card));
    painter->drawRoundedRect(QRectF(chip).adjusted(0.5, 0.5, -0.5, -0.5), height / 2.0, height / 2.0);
    painter->setFont(font);
    painter->setPen(QColor(Palette::text));
    painter->drawText(chip, Qt::AlignCenter, shown);
}

QString ChatWindowBubbleDelegate::linkAt(const QRect& rowRect, const QModelIndex& index, const QPoint& point) const
{
    // Plain bubbles hold no links: addresses make a bubble rich.
    if (index.data(ChatWindow::PlainBubbleRole).toBool())
        return {};
    const QRect bubble = bubbleRect(rowRect, index);
    const QPointF origin(bubble.left() + kInsetX, bubble.top() + kInsetY);
    SafeTextDocument document;
    layOut(document, index.data(ChatWindow::BubbleHtmlRole).toString(), bubble.width() - 2 * kInsetX);
    return document.documentLayout()->anchorAt(QPointF(point) - origin);
}

QRect ChatWindowBubbleDelegate::bubbleRect(const QRect& rowRect, const QModelIndex& index) const
{
    const QSize bubble = bubbleSize(index);
    const bool outgoing = index.data(ChatWindow::OutgoingRole).toBool();
    const int x = outgoing ? rowRect.right() - kRowMargin - bubble.width() + 1 : rowRect.left() + kRowMargin;
    const int y = rowRect.top() + dayHeaderHeight(index) + kRowExtraHeight / 2;
    return QRect(QPoint(x, y), bubble);
}

void ChatWindowBubbleDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    const bool outgoing = index.data(ChatWindow::OutgoingRole).toBool();
    const QRect bubble = bubbleRect(option.rect, index);
    const ChatWindow::Seal seal = sealOf(index);
    const bool warning = seal == ChatWindow::NotSealedWarning;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    if (const int headerHeight = dayHeaderHeight(index); headerHeight > 0) {
        painter->setFont(footerFont());
        painter->setPen(QColor(Palette::muted));
        painter->drawText(QRect(option.rect.left(), option.rect.top(), option.rect.width(), headerHeight),
                          Qt::AlignCenter, index.data(ChatWindow::DayHeaderRole).toString());
    }
    // The pen is centred on the path: inset by half its width, it stays crisp.
    const int penWidth = warning ? 2 * kBorder : kBorder;
    const qreal inset = penWidth / 2.0;
    QPainterPath path;
    path.addRoundedRect(QRectF(bubble).adjusted(inset, inset, -inset, -inset), kRadius, kRadius);
    const QLatin1StringView border = warning ? Palette::error : outgoing ? Palette::outgoingBorder : Palette::border;
    painter->setPen(QPen(QColor(border), penWidth));
    painter->setBrush(QColor(outgoing ? Palette::header : Palette::card));
    painter->drawPath(path);

    const QPointF origin(bubble.left() + kInsetX, bubble.top() + kInsetY);
    const qreal width = bubble.width() - 2 * kInsetX;
    if (index.data(ChatWindow::PlainBubbleRole).toBool())
        layoutPlain(index, width, painter, origin);
    else
        layoutRich(index.data(ChatWindow::BubbleHtmlRole).toString(), width, painter, origin, option.palette);
    paintSealLine(painter, seal, origin + QPointF(0, textSize(index).height() + kTimeGap), width);
    if (index.data(ChatWindow::BookmarkedRole).toBool())
        paintBookmark(painter, bubble, outgoing);
    paintReaction(painter, bubble, index);
    // The message the keyboard's actions work on.
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(QColor(Palette::accent), 1, Qt::DashLine));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(bubble).adjusted(-2.5, -2.5, 2.5, 2.5), kRadius + 2, kRadius + 2);
    }
    painter->restore();
}

// Beside the bubble's top corner on the side away from the edge, outside the
// message, where nothing a sender writes can put one.
void ChatWindowBubbleDelegate::paintBookmark(QPainter* painter, const QRect& bubble, bool outgoing) const
{
    const QString mark = QStringLiteral("★");
    const QFont font = footerFont();
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(mark);
    const int x = outgoing ? bubble.left() - kBookmarkGap - width : bubble.right() + 1 + kBookmarkGap;
    painter->setFont(font);
    painter->setPen(QColor(Palette::away));
    painter->drawText(QRect(x, bubble.top(), width, metrics.height()), Qt::AlignCenter, mark);
}

void ChatWindowBubbleDelegate::paintSealLine(QPainter* painter, ChatWindow::Seal seal, const QPointF& origin,
                                             qreal width) const
{
    const QString text = sealText(seal);
    if (text.isEmpty())
        return;
    const QFont font = footerFont();
    const QFontMetrics metrics(font);
    const QColor colour(seal == ChatWindow::NotSealedWarning ? Palette::error
                        : seal == ChatWindow::Sealed        ? Palette::accent
                                                            : Palette::muted);
    qreal x = origin.x();
    if (seal == ChatWindow::Sealed) {
        const qreal lockHeight = qMin<qreal>(metrics.height() - 2, 10);
        drawLock(painter, QRectF(x, origin.y() + (metrics.height() - lockHeight) / 2, kLockWidth, lockHeight),
                 colour);
        x += kLockWidth + kLockGap;
    }
    const int available = qMax(0, int(origin.x() + width - x));
    painter->setFont(font);
    painter->setPen(colour);
    painter->drawText(QRectF(x, origin.y(), available, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(text, Qt::ElideRight, available));
}

#include "moc_chatwindowbubbledelegate.cpp"
