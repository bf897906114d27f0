/*
 * Turns a session's facts and event log into exportable text by passing each log line through
 * safeLine. That function splits a line into time, category and text, and keeps the text only for
 * known categories in a known shape. Secrets are deduplicated and sorted longest first once per
 * call, then replaced with Redacted in stage, error and session lines and in the stage field.
 * Lines without the log shape are dropped; text that may not be shown becomes Withheld, while time
 * and category stay.
 */
#include "app/diagnosticsreport.h"

#include "oscar/snacs.h"

#include <QRegularExpression>

#include <algorithm>

namespace DiagnosticsReport {

namespace {

// Longest first, so a secret that contains another is replaced whole.
QStringList orderedSecrets(const QStringList& secrets)
{
    QStringList ordered;
    for (const QString& secret : secrets)
        if (!secret.isEmpty() && !ordered.contains(secret))
            ordered.append(secret);
    // With secrets "ab" and "abcd", "abcd" goes first; the other order would leave "(redacted)cd".
    std::sort(ordered.begin(), ordered.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return ordered;
}

QString scrubbed(QString text, const QStringList& ordered)
{
    for (const QString& secret : ordered)
        text.replace(secret, Redacted);
    return text;
}

// Every client-to-client layer travels as "[[OC…|" inside message text.
bool carriesInBandFrame(const QString& text)
{
    // The match ignores case and looks anywhere in the text, not only at its start.
    return text.contains(QLatin1String("[[OC"), Qt::CaseInsensitive);
}

// A SNAC line as the client writes it: numbers, and at most the name the
// program itself gives that SNAC, nothing else.
bool isWireLine(const QRegularExpressionMatch& match)
{
    if (!match.hasMatch())
        return false;
    const QString label = match.captured(3);
    // A wire line without a parenthesised name holds only numbers and passes.
    if (label.isEmpty())
        return true;
    // Both captures are exactly four lowercase hex digits, so they fit a quint16. Any
    // parenthesised text that differs from snacLabel for that family and subtype is withheld.
    const SnacId snac{match.captured(1).toUShort(nullptr, 16), match.captured(2).toUShort(nullptr, 16)};
    return label == snacLabel(snac);
}

QString safeLine(const QString& line, const QStringList& ordered)
{
    // DotMatchesEverything lets the text group run past line breaks, so a multi-line event still
    // matches and is withheld below rather than cut short.
    static const QRegularExpression shape(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3})  \\[([A-Z]+)\\]  (.*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression wire(
        QStringLiteral("^SNAC family=0x([0-9a-f]{4}) subtype=0x([0-9a-f]{4}) bytes=[0-9]+(?: \\((.+)\\))?$"));
    const QRegularExpressionMatch match = shape.match(line);
    // An empty result, which build drops from the report.
    if (!match.hasMatch())
        return {};
    const QString time = match.captured(1);
    const QString category = match.captured(2);
    const QString text = match.captured(3);
    const auto withText = [&](const QString& shown) { return QStringLiteral("%1  [%2]  %3").arg(time, category, shown); };

    // Wire text is either kept exactly as written, unscrubbed, or withheld whole.
    if (category == QLatin1String("TX") || category == QLatin1String("RX"))
        return withText(isWireLine(wire.match(text)) ? text : Withheld);
    if (category == QLatin1String("STAGE") || category == QLatin1String("ERROR")
        || category == QLatin1String("SESSION")) {
        // One event is one line in the file.
        if (carriesInBandFrame(text) || text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
            return withText(Withheld);
        return withText(scrubbed(text, ordered));
    }
    // Any other category is withheld whole.
    return withText(Withheld);
}

} // namespace

QString safeLogLine(const QString& line, const QStringList& secrets)
{
    // This orders the secrets on every call, while build orders them once for the whole log.
    return safeLine(line, orderedSecrets(secrets));
}

QString build(const Session& session, const QStringList& secrets)
{
    const QStringList ordered = orderedSecrets(secrets);
    QStringList lines;
    for (const QString& line : session.eventLog) {
        const QString safe = safeLine(line, ordered);
        if (!safe.isEmpty())
            lines.append(safe);
    }
    const QString stage = carriesInBandFrame(session.stage) ? Withheld : scrubbed(session.stage, ordered);
    QString text;
    text += QStringLiteral("Orvel Dora %1\n").arg(session.version);
    text += QStringLiteral("Screen Name: %1").arg(session.screenName);
    text += QStringLiteral("\nServer: %1:%2").arg(session.host).arg(session.port);
    text += QStringLiteral("\nStage: %1").arg(stage);
    text += QStringLiteral("\nReconnects: %1").arg(session.reconnects);
    text += QStringLiteral("\n\n");
    // With no kept lines, the text ends with the two line feeds after the Reconnects line.
    text += lines.join(QLatin1Char('\n'));
    return text;
}

} // namespace DiagnosticsReport
