#include "oscar/oscareventlog.h"

#include "oscar/snacs.h"

#include <QDateTime>

namespace {

// Formatting a date-time is costly and a log of 1000 lines spans few seconds
// when traffic is heavy, so the text up to the seconds is kept for the second
// it describes. Local-time offsets only change on whole seconds, so the result
// is the same as formatting every time in full.
class StampFormatter
{
public:
    // "yyyy-MM-dd hh:mm:ss.zzz" of `msecs` in local time.
    void append(QString& line, qint64 msecs)
    {
        const qint64 second = msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000;
        if (second != m_second || m_prefix.isEmpty()) {
            m_second = second;
            m_prefix = QDateTime::fromMSecsSinceEpoch(second * 1000)
                           .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss."));
        }
        const int millis = int(msecs - second * 1000);
        line.append(m_prefix);
        line.append(QLatin1Char(char('0' + millis / 100)));
        line.append(QLatin1Char(char('0' + millis / 10 % 10)));
        line.append(QLatin1Char(char('0' + millis % 10)));
    }

private:
    qint64 m_second = 0;
    QString m_prefix;
};

void appendHex4(QString& text, quint16 value)
{
    static constexpr char Digits[] = "0123456789abcdef";
    for (int shift = 12; shift >= 0; shift -= 4)
        text.append(QLatin1Char(Digits[(value >> shift) & 0xF]));
}

} // namespace

OscarEventLog::OscarEventLog(int capacity)
    : m_capacity(qMax(capacity, 1))
{
}

OscarEventLog::Record& OscarEventLog::nextSlot()
{
    if (m_count < m_capacity) {
        // Grown one record at a time: most sessions of a short run never fill
        // the ring, and an empty log costs nothing.
        if (m_records.size() <= size_t(m_count))
            m_records.emplace_back();
        return m_records[size_t((m_first + m_count++) % m_capacity)];
    }
    Record& oldest = m_records[size_t(m_first)];
    m_first = (m_first + 1) % m_capacity;
    return oldest;
}

void OscarEventLog::appendText(qint64 msecs, const QString& category, const QString& text)
{
    Record& record = nextSlot();
    record.msecs = msecs;
    record.category = category;
    record.text = text;
    record.snac = false;
}

void OscarEventLog::appendSnac(qint64 msecs, const QString& category, quint16 family, quint16 subtype,
                               qsizetype bytes)
{
    Record& record = nextSlot();
    record.msecs = msecs;
    record.category = category;
    // Drops the text an overwritten record may have held.
    record.text = QString();
    record.bytes = bytes;
    record.family = family;
    record.subtype = subtype;
    record.snac = true;
}

void OscarEventLog::clear()
{
    m_records.clear();
    m_first = 0;
    m_count = 0;
}

QStringList OscarEventLog::lines() const
{
    return linesFrom(0);
}

QString OscarEventLog::lastLine() const
{
    return isEmpty() ? QString() : linesFrom(m_count - 1).constFirst();
}

QStringList OscarEventLog::linesFrom(int first) const
{
    StampFormatter stamps;
    QStringList lines;
    lines.reserve(m_count - first);
    for (int i = first; i < m_count; ++i) {
        const Record& record = at(i);
        QString line;
        line.reserve(23 + 6 + record.category.size() + (record.snac ? 80 : record.text.size()));
        stamps.append(line, record.msecs);
        line.append(QLatin1String("  ["));
        line.append(record.category);
        line.append(QLatin1String("]  "));
        if (record.snac) {
            line.append(QLatin1String("SNAC family=0x"));
            appendHex4(line, record.family);
            line.append(QLatin1String(" subtype=0x"));
            appendHex4(line, record.subtype);
            line.append(QLatin1String(" bytes="));
            line.append(QString::number(record.bytes));
            const QLatin1StringView label = snacLabel(SnacId{record.family, record.subtype});
            if (!label.isEmpty()) {
                line.append(QLatin1String(" ("));
                line.append(label);
                line.append(QLatin1Char(')'));
            }
        } else {
            line.append(record.text);
        }
        lines.append(line);
    }
    return lines;
}
