#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

// The last events of a protocol session, oldest first, as lines
// "yyyy-MM-dd hh:mm:ss.zzz  [CATEGORY]  text" in local time.
//
// Every SNAC in either direction is an event, and people read the log only
// when something went wrong, so an event is kept as a small record (its time,
// category and either the SNAC's numbers or its text) in a fixed ring, and the
// lines are made only when someone reads them. Making the line on every SNAC
// cost more than cutting and dispatching the SNAC itself.
class OscarEventLog
{
public:
    explicit OscarEventLog(int capacity);

    // `msecs` is when the event happened (milliseconds since the epoch, UTC);
    // the line shows that moment in local time, however late it is read. Once
    // the log is full each event drops the oldest.
    void appendText(qint64 msecs, const QString& category, const QString& text);
    // The text of a SNAC event is "SNAC family=0x%1 subtype=0x%2 bytes=%3",
    // then the SNAC's name in parentheses when the program knows one.
    void appendSnac(qint64 msecs, const QString& category, quint16 family, quint16 subtype, qsizetype bytes);
    void clear();

    int capacity() const { return m_capacity; }
    int size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    // Every line, oldest first.
    QStringList lines() const;
    // The line of the newest event; empty while the log is.
    QString lastLine() const;

private:
    struct Record
    {
        qint64 msecs = 0;
        QString category;
        // Empty for a SNAC event, whose line is made from the numbers below.
        QString text;
        qint64 bytes = 0;
        quint16 family = 0;
        quint16 subtype = 0;
        bool snac = false;
    };

    // The slot the next event goes into: a new one until the ring is full,
    // then the oldest.
    Record& nextSlot();
    // The lines from the `first` oldest on.
    QStringList linesFrom(int first) const;
    const Record& at(int index) const { return m_records[size_t((m_first + index) % m_capacity)]; }

    std::vector<Record> m_records;
    int m_capacity;
    // Where the oldest event is once the ring has wrapped.
    int m_first = 0;
    int m_count = 0;
};
