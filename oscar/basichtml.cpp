/*
 * Parses message HTML with gumbo as a body fragment and rebuilds it from scratch, so the only
 * markup that reaches the output is markup rebuild writes itself. treatmentOf decides for each
 * element whether it is kept, unwrapped or dropped. openingTag writes kept elements with filtered
 * attributes, and validColour, validSize and validLink decide which attribute values survive.
 * rebuild walks the parse tree with an explicit stack, writing escaped text and closing each kept
 * element with the closing tag stored on its stack entry. messageHtml chooses between sanitize and
 * linkedPlainText, which reuses validLink for addresses found in plain text.
 */
#include "oscar/basichtml.h"

#include "oscar/safetextdocument.h"

#include <QColor>
#include <QRegularExpression>
#include <QUrl>

#include <gumbo.h>

#include <vector>

namespace {

enum class Treatment { Keep, Unwrap, Drop };

// What becomes of an element: kept as itself (attributes filtered), replaced by
// its content, or dropped with its content. Dropped are the elements whose
// content browsers do not show as text, and everything that exists to fetch
// or embed something.
Treatment treatmentOf(const GumboElement& element)
{
    // Elements in the SVG or MathML namespaces are dropped with their content, even when their tag
    // appears in the kept list below.
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML)
        return Treatment::Drop;
    switch (element.tag) {
    case GUMBO_TAG_B:
    case GUMBO_TAG_I:
    case GUMBO_TAG_U:
    case GUMBO_TAG_S:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_P:
    case GUMBO_TAG_SPAN:
    case GUMBO_TAG_FONT:
    case GUMBO_TAG_A:
        return Treatment::Keep;
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_IMAGE:
    case GUMBO_TAG_VIDEO:
    case GUMBO_TAG_AUDIO:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_CANVAS:
    case GUMBO_TAG_MAP:
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_DATALIST:
    case GUMBO_TAG_KEYGEN:
        return Treatment::Drop;
    // Any element not named above, such as div, table or an unknown tag, keeps its content but
    // loses its own tags and attributes.
    default:
        return Treatment::Unwrap;
    }
}

// Escapes only &, < and >, which is enough for text between tags. The ampersand goes first, or the
// &lt; and &gt; written next would be escaped again.
QString escapedText(const char* text)
{
    QString result = QString::fromUtf8(text);
    result.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    result.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    result.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return result;
}

// An empty QString when the attribute is absent; callers treat an empty value as not given.
QString attribute(const GumboElement& element, const char* name)
{
    const GumboAttribute* found = gumbo_get_attribute(&element.attributes, name);
    return found ? QString::fromUtf8(found->value) : QString();
}

// A colour survives only when it has the short form (#rgb, #rrggbb or a name of up to 24 letters)
// and QColor also knows it. For example, " #FF0000 " comes back trimmed as "#FF0000", while
// "rgb(1,2,3)" gives an empty text. The pattern admits only '#', hex digits and letters, so the
// value needs no escaping inside attribute quotes.
QString validColour(const QString& value)
{
    static const QRegularExpression form(QStringLiteral("^(#[0-9A-Fa-f]{3}|#[0-9A-Fa-f]{6}|[A-Za-z]{1,24})$"));
    const QString colour = value.trimmed();
    return form.match(colour).hasMatch() && QColor::isValidColorName(colour) ? colour : QString();
}

// HTML font sizes 1 to 7, optionally relative: "+2" and "-1" pass, while "0", "8" and "12" do not.
QString validSize(const QString& value)
{
    static const QRegularExpression form(QStringLiteral("^[+-]?[1-7]$"));
    const QString size = value.trimmed();
    return form.match(size).hasMatch() ? size : QString();
}

// An address a link may keep: http or https with a host, or mailto, read the
// way a browser reads it (tabs and line breaks anywhere and control characters
// or spaces around it do not count), written out fully encoded.
QString validLink(QString value)
{
    value.remove(QRegularExpression(QStringLiteral("[\\t\\n\\r]")));
    qsizetype start = 0;
    qsizetype end = value.size();
    // Characters up to U+0020 (the C0 controls and the space) are then trimmed from both ends.
    while (start < end && value.at(start).unicode() <= 0x20)
        ++start;
    while (end > start && value.at(end - 1).unicode() <= 0x20)
        --end;
    // StrictMode makes QUrl reject input it would otherwise repair, so an address that cannot be
    // read as written gives an empty text.
    const QUrl url(value.mid(start, end - start), QUrl::StrictMode);
    if (!url.isValid())
        return {};
    const QString scheme = url.scheme().toLower();
    // A web link needs a host, so "http:foo" is refused; a mailto link needs a path, which is the
    // address after the colon.
    const bool web = (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
    const bool mail = scheme == QLatin1String("mailto") && !url.path().isEmpty();
    if (!web && !mail)
        return {};
    // The address is percent-encoded and then HTML-escaped, so it can go straight between the
    // double quotes of href.
    return url.toString(QUrl::FullyEncoded).toHtmlEscaped();
}

// The opening tag a kept element is written with, or an empty text when
// nothing of it is worth keeping and it is replaced by its content.
QString openingTag(const GumboElement& element)
{
    const QString name = QString::fromUtf8(gumbo_normalized_tagname(element.tag));
    // A font element keeps only colour and size: <font color="red" face="x"> becomes <font
    // color="red">. One with neither value valid gets an empty tag and is unwrapped.
    if (element.tag == GUMBO_TAG_FONT) {
        QString attributes;
        const QString colour = validColour(attribute(element, "color"));
        if (!colour.isEmpty())
            attributes += QStringLiteral(" color=\"%1\"").arg(colour);
        const QString size = validSize(attribute(element, "size"));
        if (!size.isEmpty())
            attributes += QStringLiteral(" size=\"%1\"").arg(size);
        return attributes.isEmpty() ? QString() : QStringLiteral("<font%1>").arg(attributes);
    }
    // A link whose href fails validLink is unwrapped, so its text stays but no longer links
    // anywhere.
    if (element.tag == GUMBO_TAG_A) {
        const QString link = validLink(attribute(element, "href"));
        return link.isEmpty() ? QString() : QStringLiteral("<a href=\"%1\">").arg(link);
    }
    // Every other kept element is written with no attributes at all, so <span style=...> becomes
    // <span>.
    return QStringLiteral("<%1>").arg(name);
}

// Null for any node without children, which rebuild then treats as having none.
const GumboVector* childrenOf(const GumboNode* node)
{
    if (node->type == GUMBO_NODE_ELEMENT)
        return &node->v.element.children;
    if (node->type == GUMBO_NODE_DOCUMENT)
        return &node->v.document.children;
    return nullptr;
}

// Walks the tree without recursion, so deep nesting costs heap, not stack.
QString rebuild(const GumboNode* root)
{
    // One stack entry per open element: its node, the index of the next child to visit, and the
    // closing tag written once all children are done. The closing tag is empty for unwrapped
    // elements, for br, and for kept elements that lost their tag.
    struct Open {
        const GumboNode* node;
        unsigned next;
        QString closing;
    };
    QString out;
    std::vector<Open> open{{root, 0, QString()}};
    while (!open.empty()) {
        const GumboVector* children = childrenOf(open.back().node);
        // All children are written: emit the element's closing tag and return to its parent.
        if (!children || open.back().next >= children->length) {
            out += open.back().closing;
            open.pop_back();
            continue;
        }
        // The index advances before the child is handled, so the parent resumes with the following
        // child once a pushed child is finished.
        const auto* child = static_cast<const GumboNode*>(children->data[open.back().next++]);
        switch (child->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
            // Whitespace nodes are kept as text so the spacing between words survives.
            out += escapedText(child->v.text.text);
            break;
        case GUMBO_NODE_ELEMENT: {
            const GumboElement& element = child->v.element;
            const Treatment treatment = treatmentOf(element);
            // A dropped element is never pushed, so none of its descendants is visited.
            if (treatment == Treatment::Drop)
                break;
            QString closing;
            if (treatment == Treatment::Keep) {
                const QString tag = openingTag(element);
                out += tag;
                // br is a void element and gets no closing tag. A tag emptied by openingTag gets
                // none either, so only its content remains.
                if (!tag.isEmpty() && element.tag != GUMBO_TAG_BR)
                    closing = QStringLiteral("</%1>").arg(QString::fromUtf8(gumbo_normalized_tagname(element.tag)));
            }
            // Unwrapped elements are pushed too, with no closing tag, so their content is still
            // walked.
            open.push_back({child, 0, closing});
            break;
        }
        default: // comments, character data of foreign content, templates
            break;
        }
    }
    return out;
}

} // namespace

namespace BasicHtml {

bool looksLikeHtml(QString text)
{
    // Any '<' followed by an optional slash and a letter, then a '>', counts: "a <b> c" and "</p>"
    // match, while "3 < 4" and "<3" do not.
    static const QRegularExpression tag(QStringLiteral("<\\s*/?\\s*[A-Za-z][^>]*>"));
    return tag.match(text).hasMatch();
}

QString sanitize(QString html)
{
    // An empty text is returned unchanged, without parsing.
    if (html.isEmpty())
        return html;
    const QByteArray bytes = html.toUtf8();
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    // Parsed as a fragment in a body context, the way markup placed inside a body element is
    // parsed.
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    GumboOutput* output = gumbo_parse_with_options(&options, bytes.constData(), size_t(bytes.size()));
    // The result is rebuilt before the output is destroyed, because rebuild reads the tree's
    // strings in place.
    const QString result = rebuild(output->root);
    gumbo_destroy_output(&options, output);
    return result;
}

QString plainText(QString html)
{
    // The document receives the sanitised markup, not the raw text, before the plain text is read
    // back.
    SafeTextDocument document;
    document.setHtml(sanitize(html));
    return document.toPlainText();
}

namespace {

// Web and mail addresses written in plain text become links, under the same
// rule as links in received HTML; everything else is escaped.
QString linkedPlainText(const QString& text)
{
    static const QRegularExpression address(QStringLiteral("\\b(?:https?://|mailto:)[^\\s<>\"]+"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression trailing(QStringLiteral("[.,;:!?'()\\[\\]]+$"));
    QString html;
    qsizetype done = 0;
    for (auto it = address.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        QString written = match.captured();
        // A sentence's full stop or closing bracket is not part of the address.
        written.remove(trailing);
        const QString link = validLink(written);
        // A match that fails validLink is left in place, because done does not move; it is escaped
        // along with the surrounding text later.
        if (link.isEmpty())
            continue;
        // Text between the previous link and this one is escaped, then the address is written as
        // both the link target and the shown text.
        html += text.mid(done, match.capturedStart() - done).toHtmlEscaped();
        html += QStringLiteral("<a href=\"%1\">%2</a>").arg(link, written.toHtmlEscaped());
        // done stops after the shortened address, so the removed punctuation is escaped as
        // ordinary text with what follows.
        done = match.capturedStart() + written.size();
    }
    html += text.mid(done).toHtmlEscaped();
    return html;
}

} // namespace

QString messageHtml(const QString& text)
{
    if (looksLikeHtml(text))
        return sanitize(text);
    // Line breaks become <br> only after escaping and linking; a line break is whitespace, so no
    // address match crosses it.
    return linkedPlainText(text).replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

bool hasLink(const QString& html)
{
    // Both paths of messageHtml write every link starting with exactly "<a href=", so a substring
    // search is enough for their output.
    return html.contains(QLatin1String("<a href="));
}

QString plainTextMessage(const QString& text)
{
    // Text without markup characters, quotes or line breaks goes unchanged, such as "hello"; "a<b"
    // goes as "<HTML><BODY>a&lt;b</BODY></HTML>".
    static const QRegularExpression needsHtml(QStringLiteral("[<>&\"\r\n]"));
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    if (!text.contains(needsHtml))
        return text;
    QString body = text.toHtmlEscaped();
    // CRLF is matched before a lone CR or LF, so a Windows line break gives one <BR>, not two.
    body.replace(lineBreak, QStringLiteral("<BR>"));
    return QStringLiteral("<HTML><BODY>%1</BODY></HTML>").arg(body);
}

} // namespace BasicHtml
