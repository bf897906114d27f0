#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QString>

// How times and days read wherever the program shows them: in the user's
// locale, so one conversation, room and list agree with each other and with
// the rest of the desktop.
namespace TimeText {

// The time of day of a message, as the locale writes it briefly. Some
// locales (C among them) put seconds in their short format; a message's
// minute is all a reader wants.
inline QString clock(const QDateTime& time)
{
    static const QRegularExpression seconds(QStringLiteral("[:.]s+"));
    const QLocale locale;
    QString format = locale.timeFormat(QLocale::ShortFormat);
    format.remove(seconds);
    return locale.toString(time.time(), format);
}

// A day as the separator between days names it; a full date, so it stays
// true after midnight.
inline QString day(const QDate& date)
{
    return QLocale().toString(date, QLocale::LongFormat);
}

// A moment named in a list (a backup, a file): the short date and the clock.
inline QString moment(const QDateTime& time)
{
    return QLocale().toString(time.date(), QLocale::ShortFormat) + QLatin1Char(' ') + clock(time);
}

} // namespace TimeText
