#pragma once

#include <QString>

// Decides whether a message text is HTML, reduces received HTML to the simple
// formatting a message may carry, and derives the plain alternative.
//
// sanitize parses the text the way browsers do and rebuilds it from an
// allow-list: b, i, u, s, em, strong, br, p, span, font (colour and size only)
// and a (http, https or mailto links only). Every other element is replaced by
// its content, or dropped with it when browsers would not show that content
// (scripts, styles, embedded objects); every other attribute, and so every name
// of a file or address something could load, is dropped. All text is escaped.
namespace BasicHtml {
bool looksLikeHtml(QString text);
QString sanitize(QString html);
QString plainText(QString html);
// The markup a message body is shown with: sanitised when it is HTML, else
// its plain text escaped with its line breaks kept and its http, https and
// mailto addresses made links.
QString messageHtml(const QString& text);
// Whether markup made by messageHtml holds a link.
bool hasLink(const QString& html);
// A text the user typed, in the form it goes to a peer. Other clients take
// every message for HTML, so a text with markup characters or line breaks
// goes as an escaped HTML body (which this program reads as typed too); any
// other text goes as it is.
QString plainTextMessage(const QString& text);
}
