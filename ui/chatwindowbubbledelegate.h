#pragma once

#include <QHash>
#include <QPointer>
#include <QSizeF>
#include <QStyledItemDelegate>

// Paints the message bubbles of a conversation straight from the row data, so a
// conversation of thousands of messages costs list items, not widgets. Text
// sizes are cached per bubble content and width: laying out rich text is the
// expensive part, and identical messages share one layout.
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

private:
    QSize bubbleSize(const QModelIndex& index) const;
    QSizeF textSize(const QString& html, int maximumTextWidth) const;

    QPointer<QWidget> m_window;
    mutable int m_cacheWidth = -1;
    mutable QHash<QString, QSizeF> m_textSizes;
};
