#pragma once

#include <QString>

// Decides whether a message text is HTML, strips what must never reach a
// rich-text label or a formatted message, and derives the plain alternative.
// A deliberately small pattern-based filter, not an HTML parser.
namespace BasicHtml {
bool looksLikeHtml(QString text);
QString sanitize(QString html);
QString plainText(QString html);
}
