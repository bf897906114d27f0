#pragma once

#include <QString>
#include <QTextDocument>

// Qt shows a tool tip as rich text whenever it might be markup. Text that
// carries names from outside the program goes through here: when it might be
// read as markup it is escaped inside markup of our own, so it always reads
// exactly as written.
inline QString plainToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(text.toHtmlEscaped());
}
