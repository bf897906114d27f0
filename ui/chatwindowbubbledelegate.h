#pragma once

#include "ui/chatwindow.h"

#include <QHash>
#include <QPointer>
#include <QSizeF>
#include <QStyledItemDelegate>

class QPainter;

// Paints the message bubbles of a conversation straight from the row data, so a
// conversation of thousands of messages costs list items, not widgets.
// Laying out text is the expensive part of opening a long conversation, so
// plain-text bubbles (nearly all of them) are laid out line by line without
// parsing their rich text, only bubbles whose body is markup go through a rich
// text document, and sizes are cached per content and width.
class ChatWindowBubbleDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // window: the widget whose width bounds the bubbles.
    explicit ChatWindowBubbleDelegate(QWidget* window, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Widest a bubble may be for a window of this width.
    static int maximumBubbleWidth(int windowWidth);
    // Where the bubble of a row sits inside the row's rectangle.
    QRect bubbleRect(const QRect& rowRect, const QModelIndex& index) const;
    // The address of the link under a point of the row, or empty.
    QString linkAt(const QRect& rowRect, const QModelIndex& index, const QPoint& point) const;

private:
    int maximumTextWidth() const;
    QSize bubbleSize(const QModelIndex& index) const;
    // The height of the day named above the row's bubble; 0 without one.
    int dayHeaderHeight(const QModelIndex& index) const;
    QSizeF textSize(const QModelIndex& index) const;
    QSizeF layoutPlain(const QModelIndex& index, qreal width, QPainter* painter, const QPointF& origin) const;
    QSizeF layoutRich(const QString& html, qreal width, QPainter* painter, const QPointF& origin,
                      const QPalette& palette) const;

    void paintSealLine(QPainter* painter, ChatWindow::Seal seal, const QPointF& origin, qreal width) const;
    void paintBookmark(QPainter* painter, const QRect& bubble, bool outgoing) const;
    // The reaction on a message, on a chip under the bubble; 0 high without one.
    int reactionHeight(const QModelIndex& index) const;
    void paintReaction(QPainter* painter, const QRect& bubble, const QModelIndex& index) const;

    QPointer<QWidget> m_window;
    mutable int m_cacheWidth = -1;
    mutable QHash<QString, QSizeF> m_textSizes;
};
