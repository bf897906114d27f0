#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Times of messages, one format throughout the program: the user's locale's
// short time of day.
namespace TimeText {

inline QString clock(const QDateTime& time)
{
    return QLocale().toString(time.time(), QLocale::ShortFormat);
}

} // namespace TimeText
