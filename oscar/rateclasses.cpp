/*
 * Parses the rate classes a server announces and later changes, and keeps a per-class copy of the
 * moving-average level. This lets the caller delay a SNAC before the server would drop it. load
 * fills the classes and the pair-to-class map, and applyChange updates one class in place.
 * delayFor and recordSend are called around each send using the caller's clock. Each Entry keeps,
 * next to the server's parameters, the time of the last send and a limited flag.
 */
#include "oscar/rateclasses.h"

#include "oscar/oscarcodec.h"

namespace {
// 30 bytes is an id (u16) plus seven u32 fields. 35 bytes adds the u32 last time and the u8 state.
constexpr qsizetype ClassSize = 30;
constexpr qsizetype ClassWithStateSize = 35;

// The family goes in the high 16 bits, so family 0x0004 with subtype 0x0006 gives 0x00040006.
quint32 pairKey(quint16 family, quint16 subtype)
{
    return (quint32(family) << 16) | subtype;
}

struct Parsed
{
    QList<RateClass> classes;
    QHash<quint32, quint16> members;
};

// Older servers leave out the last-time and state fields; nothing in the data
// says which layout it is, so a layout counts only if the pair lists after
// the classes name those classes and end exactly at the end.
bool parseLayout(const QByteArray& data, bool withState, Parsed& out,
                 bool (*readClass)(OscarReader&, bool, RateClass&))
{
    OscarReader reader(data);
    // One count governs both the class records and the pair lists that follow them.
    const quint16 count = reader.u16();
    if (!reader.ok())
        return false;
    for (quint16 i = 0; i < count; ++i) {
        RateClass rateClass;
        if (!readClass(reader, withState, rateClass))
            return false;
        out.classes.append(rateClass);
    }
    for (quint16 i = 0; i < count; ++i) {
        const quint16 id = reader.u16();
        const quint16 pairs = reader.u16();
        if (!reader.ok())
            return false;
        // A pair list naming an id that is not among the classes just read marks this layout as
        // the wrong one.
        bool known = false;
        for (const RateClass& rateClass : std::as_const(out.classes))
            known = known || rateClass.id == id;
        if (!known)
            return false;
        for (quint16 p = 0; p < pairs; ++p) {
            const quint16 family = reader.u16();
            const quint16 subtype = reader.u16();
            if (!reader.ok())
                return false;
            // When a pair is listed twice, the last class id listed for it wins.
            out.members.insert(pairKey(family, subtype), id);
        }
    }
    // Reading past the end or leaving bytes over both reject the layout; this is what tells the
    // two layouts apart.
    return reader.ok() && reader.atEnd();
}
}

bool RateClasses::readClass(OscarReader& reader, bool withState, RateClass& out)
{
    // ok() is checked only once, after all fields, so the result covers a short read anywhere in
    // the record.
    out.id = reader.u16();
    out.window = reader.u32();
    out.clearLevel = reader.u32();
    out.alertLevel = reader.u32();
    out.limitLevel = reader.u32();
    out.disconnectLevel = reader.u32();
    out.currentLevel = reader.u32();
    out.maxLevel = reader.u32();
    if (withState) {
        out.lastTime = reader.u32();
        out.state = reader.u8();
    }
    return reader.ok();
}

bool RateClasses::load(const QByteArray& data, qint64 atMs)
{
    Parsed parsed;
    // The 35-byte layout is tried first. On failure, parsed is reset so the classes and pairs
    // half-read by the first attempt do not leak into the second.
    if (!parseLayout(data, true, parsed, &RateClasses::readClass)) {
        parsed = Parsed{};
        if (!parseLayout(data, false, parsed, &RateClasses::readClass))
            return false;
    }
    // Old state is replaced only after a layout parses, so a rejected announcement keeps the
    // previous classes.
    m_classes.clear();
    for (const RateClass& rateClass : std::as_const(parsed.classes)) {
        Entry entry;
        entry.params = rateClass;
        // lastTime is the milliseconds since the class's last SNAC, so subtracting it from the
        // arrival time places that send on the caller's clock. The older layout leaves lastTime at
        // 0, as if the class had just sent.
        entry.lastSendMs = atMs - rateClass.lastTime;
        // A class whose level already sits under its limit level starts out limited.
        entry.limited = rateClass.currentLevel < rateClass.limitLevel;
        m_classes.append(entry);
    }
    m_members = parsed.members;
    return true;
}

bool RateClasses::applyChange(const QByteArray& data, qint64 atMs)
{
    OscarReader reader(data);
    const quint16 code = reader.u16();
    // The layout of a change is decided by size alone: the bytes after the code must be exactly 30
    // or 35.
    const qsizetype rest = reader.remaining();
    if (!reader.ok() || (rest != ClassSize && rest != ClassWithStateSize))
        return false;
    RateClass params;
    if (!readClass(reader, rest == ClassWithStateSize, params))
        return false;
    Entry* target = entry(params.id);
    if (!target)
        return false;
    target->params = params;
    target->lastSendMs = atMs - params.lastTime;
    // Changed and Warning update the parameters but leave the limited flag as it was.
    if (code == Limited)
        target->limited = true;
    else if (code == Cleared)
        target->limited = false;
    return true;
}

QByteArray RateClasses::acknowledgement() const
{
    OscarWriter writer;
    // The ids are written in the order load kept them.
    for (const Entry& entry : m_classes)
        writer.u16(entry.params.id);
    return writer.data();
}

QList<RateClass> RateClasses::classes() const
{
    QList<RateClass> result;
    for (const Entry& entry : m_classes)
        result.append(entry.params);
    return result;
}

quint16 RateClasses::classOf(quint16 family, quint16 subtype) const
{
    return m_members.value(pairKey(family, subtype), 0);
}

bool RateClasses::isLimited(quint16 classId) const
{
    const Entry* found = entry(classId);
    return found && found->limited;
}

quint32 RateClasses::nextLevel(const RateClass& rateClass, qint64 elapsedMs)
{
    // The window is clamped to at least 1 so the division is defined. With a window of 1 the level
    // simply equals the elapsed milliseconds.
    const qint64 window = qMax<qint64>(1, rateClass.window);
    // For example, window 80, level 4000 and 1000 ms elapsed give (4000×79 + 1000)/80 = 3962 after
    // integer division. Negative elapsed time counts as 0, and a nonzero maxLevel caps the result.
    const qint64 level = (qint64(rateClass.currentLevel) * (window - 1) + qMax<qint64>(0, elapsedMs)) / window;
    if (rateClass.maxLevel > 0 && level > rateClass.maxLevel)
        return rateClass.maxLevel;
    return quint32(qMin<qint64>(level, 0xFFFFFFFF));
}

qint64 RateClasses::intervalFor(const RateClass& rateClass, quint32 target)
{
    const qint64 window = qMax<qint64>(1, rateClass.window);
    // This is nextLevel solved for the elapsed time. With window 80, level 4000 and target 3962 it
    // gives 316960 − 316000 = 960 ms, and nextLevel of 960 is exactly 3962. A level already high
    // enough gives 0.
    return qMax<qint64>(0, qint64(target) * window - qint64(rateClass.currentLevel) * (window - 1));
}

qint64 RateClasses::delayFor(quint16 family, quint16 subtype, qint64 atMs) const
{
    const Entry* found = entry(classOf(family, subtype));
    if (!found)
        return 0;
    // A limited class waits for its level to be back over clear, which is
    // when the server lets it through again.
    const quint32 target = found->limited ? qMax(found->params.alertLevel, found->params.clearLevel)
                                          : found->params.alertLevel;
    // The wait is counted from the last send, and a due time already past means no wait.
    const qint64 due = found->lastSendMs + intervalFor(found->params, target);
    return qMax<qint64>(0, due - atMs);
}

void RateClasses::recordSend(quint16 family, quint16 subtype, qint64 atMs)
{
    Entry* found = entry(classOf(family, subtype));
    if (!found)
        return;
    // The level advances by the server's formula over the interval since the previous send. The
    // flag is cleared here only when that level reaches clearLevel.
    found->params.currentLevel = nextLevel(found->params, atMs - found->lastSendMs);
    found->lastSendMs = atMs;
    if (found->limited && found->params.currentLevel >= found->params.clearLevel)
        found->limited = false;
}

RateClasses::Entry* RateClasses::entry(quint16 classId)
{
    // This is a linear search, so if two classes share an id the first one wins.
    for (Entry& candidate : m_classes) {
        if (candidate.params.id == classId)
            return &candidate;
    }
    return nullptr;
}

const RateClasses::Entry* RateClasses::entry(quint16 classId) const
{
    for (const Entry& candidate : m_classes) {
        if (candidate.params.id == classId)
            return &candidate;
    }
    return nullptr;
}
