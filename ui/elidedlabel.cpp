/*
 * Keeps the whole string as the QLabel's text and cuts it only when painting, eliding on the right
 * to the contents width. The tool tip is refreshed after every setFullText and resize, so it
 * carries the full text only while the shown text is cut; the ignored horizontal size policy lets
 * layouts squeeze the label below its text's width.
 */
#include "ui/elidedlabel.h"

#include "ui/plaintooltip.h"

#include <QPainter>
#include <QResizeEvent>
#include <QStyle>

ElidedLabel::ElidedLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text)
{
    setText(text);
    refreshToolTip();
}

bool ElidedLabel::isElided() const
{
    return shownText() != text();
}

// The label may shrink to nothing but the ellipsis; the layout gives it the rest.
QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("…")), QLabel::minimumSizeHint().height());
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Draws the elided string instead of letting QLabel paint text() in full.
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), shownText(),
                          foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    refreshToolTip();
}

void ElidedLabel::refreshToolTip()
{
    setToolTip(isElided() ? plainToolTip(text()) : QString());
}

#include "moc_elidedlabel.cpp"
