#include "transfer/safetransferfilename.h"

#include <utility>

namespace {

// File systems cap a name at 255 bytes (NTFS at 255 UTF-16 units, which a
// 255-byte UTF-8 name never exceeds).
constexpr qsizetype kMaxNameBytes = 255;
// A longer "extension" is more likely part of the name than a file type.
constexpr qsizetype kMaxKeptSuffix = 32;

bool isSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

// Drops whole characters (never half a surrogate pair) from the end until
// the UTF-8 form fits.
QString fitUtf8(QString text, qsizetype maxBytes)
{
    while (!text.isEmpty() && text.toUtf8().size() > maxBytes) {
        text.chop(1);
        if (!text.isEmpty() && text.back().isHighSurrogate())
            text.chop(1);
    }
    return text;
}

} // namespace

QString safeTransferFileName(const QString& offeredName)
{
    qsizetype start = offeredName.size();
    while (start > 0 && !isSeparator(offeredName.at(start - 1)))
        --start;

    QString name;
    for (qsizetype i = start; i < offeredName.size(); ++i) {
        const QChar c = offeredName.at(i);
        // A colon names a drive or an alternate data stream on Windows.
        if (c.category() == QChar::Other_Control || c == QLatin1Char(':'))
            continue;
        name.append(c);
    }
    name = name.trimmed();

    if (name.toUtf8().size() > kMaxNameBytes) {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        const QString suffix = dot > 0 && name.size() - dot <= kMaxKeptSuffix ? name.mid(dot) : QString();
        name = fitUtf8(name.left(name.size() - suffix.size()), kMaxNameBytes - suffix.toUtf8().size()) + suffix;
    }

    bool onlyDots = true;
    for (const QChar c : std::as_const(name))
        onlyDots = onlyDots && c == QLatin1Char('.');
    if (onlyDots)
        return QStringLiteral("received-file");
    return name;
}
