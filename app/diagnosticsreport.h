#pragma once

#include <QString>
#include <QStringList>

// The text of the diagnostics export: the session's facts and its event log.
// The file is meant to be handed to others, so every line of the log is let
// through only in a shape known to carry no secret and no conversation:
// wire lines only as SNAC family, subtype and size; stage, error and session
// lines without in-band message frames; and every known secret value (a
// password, a passphrase, the recovery secret) replaced wherever it appears.
namespace DiagnosticsReport {

struct Session
{
    QString version;
    QString screenName;
    QString host;
    quint16 port = 0;
    QString stage;
    int reconnects = 0;
    QStringList eventLog;
};

// Written in place of whatever a line held that may not leave the program.
inline const QString Withheld = QStringLiteral("(withheld)");
inline const QString Redacted = QStringLiteral("(redacted)");

// The line as it may be exported; empty when it is not an event-log line.
QString safeLogLine(const QString& line, const QStringList& secrets);

// "Orvel Dora <version>", the session lines, a blank line, then the log lines
// joined with line feeds (none after the last).
QString build(const Session& session, const QStringList& secrets);

} // namespace DiagnosticsReport
