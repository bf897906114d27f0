#include "ui/basichtml.h"

#include <QRegularExpression>
#include <QTextDocument>

namespace BasicHtml {

bool looksLikeHtml(QString text)
{
    static const QRegularExpression tag(QStringLiteral("<\\s*/?\\s*[A-Za-z][^>]*>"));
    return tag.match(text).hasMatch();
}

QString sanitize(QString html)
{
    // Elements whose content is itself dangerous go as a whole; an opening tag
    // without its closing partner is left alone (and is inert in the label).
    static const QRegularExpression elements(
        QStringLiteral("<\\s*(script|style|iframe|object|embed|svg|math)\\b[^>]*>[\\s\\S]*?<\\s*/\\s*\\1\\s*>"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression singleTags(
        QStringLiteral("<\\s*(img|input|button|form|link|meta|base)\\b[^>]*>"),
        QRegularExpression::CaseInsensitiveOption);
    html.remove(elements);
    html.remove(singleTags);
    return html;
}

QString plainText(QString html)
{
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

} // namespace BasicHtml
