#pragma once

#include <QLabel>

// A one-line plain-text label that, when its text does not fit, ends it with
// "…" and offers the whole text as its tool tip instead of cutting it off.
// text() stays the whole text, for screen readers as for everyone else.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    bool isElided() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString shownText() const;
    void refreshToolTip();
};
