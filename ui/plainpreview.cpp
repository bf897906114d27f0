/*
 * Turns HTML into one line of simplified plain text; text without '<' or unlikely to be markup is
 * returned untouched.
 */
#include "ui/plainpreview.h"

#include <QTextDocument>
#include <QTextDocumentFragment>

QString plainPreview(const QString& text)
{
    if (!text.contains(QLatin1Char('<')) || !Qt::mightBeRichText(text))
        return text;
    return QTextDocumentFragment::fromHtml(text).toPlainText().simplified();
}
