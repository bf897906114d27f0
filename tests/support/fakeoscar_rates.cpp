/*
 * Models one rate class for the whole server. rateInformation builds the rate reply a connection
 * gets during sign-on. The frame handler calls admitRated before it dispatches each SNAC;
 * admitRated keeps a per-connection moving average of the gaps between rated SNACs. Window and
 * thresholds are server-wide in m_rateParameters. Level, last time and limited flag live in each
 * connection's m_rate and are timed by the shared m_rateClock. Crossing alert, limit, clear or
 * disconnect can push a rate-change SNAC, drop the SNAC or abort the connection.
 */
#include "support/fakeoscarserver.h"

// The rate rule of deployed servers. Their 0x0001/0x0007 answer lists each
// class with window, clear, alert, limit, disconnect, current and maximum
// level, the time since the class's last SNAC and a state byte, then each
// class's (family, subtype) pairs.

namespace {
// Every class number written below uses this one id, so all rated pairs share one level.
constexpr quint16 RateClassId = 1;
// Families the program speaks on BOS and service connections, with every
// subtype a client may send in them.
constexpr quint16 RatedFamilies[] = {SnacFamily::Service, SnacFamily::Locate,     SnacFamily::Buddy,
                                     SnacFamily::Icbm,    SnacFamily::Privacy,    SnacFamily::Navigation,
                                     SnacFamily::Chat,    SnacFamily::Bart,       SnacFamily::Feedbag};
// With subtypes 1 to 0x20 in each of the nine families, the enforced reply lists 9 × 32 = 288
// pairs.
constexpr quint16 LastRatedSubtype = 0x0020;

// Subtype 0, subtypes above 0x20 and families missing from the list are never rated, so admitRated
// lets such SNACs through untouched.
bool isRated(quint16 family, quint16 subtype)
{
    if (subtype == 0 || subtype > LastRatedSubtype)
        return false;
    for (quint16 rated : RatedFamilies) {
        if (rated == family)
            return true;
    }
    return false;
}

// The notice code (2, 3 or 4 from admitRated) comes first, then the class in the field order of
// the rate reply, with 0 as the time since the last SNAC.
QByteArray rateChange(quint16 code, const FakeOscarServer::RateParameters& rate, quint32 level, bool limited)
{
    OscarWriter change;
    change.u16(code)
        .u16(RateClassId)
        .u32(rate.window)
        .u32(rate.clear)
        .u32(rate.alert)
        .u32(rate.limit)
        .u32(rate.disconnect)
        .u32(level)
        .u32(rate.max)
        .u32(0)
        .u8(limited ? 1 : 0);
    return change.data();
}
}

QByteArray FakeOscarServer::rateInformation(const FakeOscarConnection& connection) const
{
    const FakeOscarConnection::RateState& state = connection.m_rate;
    OscarWriter rates;
    rates.u16(1);
    // Connections opened while the window was zero are not enforced and get fixed values unrelated
    // to m_rateParameters.
    if (!state.enforced) {
        // Lenient: a class without pairs, as before any rule was set.
        rates.u16(RateClassId).u32(80).u32(2500).u32(2000).u32(1500).u32(800).u32(6000).u32(6000).u32(0).u8(0);
        rates.u16(RateClassId).u16(0);
        return rates.data();
    }
    const RateParameters& rate = m_rateParameters;
    // An unstarted clock gives 0, and a negative difference is clamped to 0 below.
    const qint64 since = m_rateClock.isValid() ? m_rateClock.elapsed() - state.lastMs : 0;
    rates.u16(RateClassId)
        .u32(rate.window)
        .u32(rate.clear)
        .u32(rate.alert)
        .u32(rate.limit)
        .u32(rate.disconnect)
        .u32(state.level)
        .u32(rate.max)
        .u32(quint32(qMax<qint64>(0, since)))
        .u8(state.limited ? 1 : 0);
    OscarWriter pairs;
    quint16 count = 0;
    // Lists exactly the pairs isRated accepts.
    for (quint16 family : RatedFamilies) {
        for (quint16 subtype = 1; subtype <= LastRatedSubtype; ++subtype) {
            pairs.u16(family).u16(subtype);
            ++count;
        }
    }
    rates.u16(RateClassId).u16(count).bytes(pairs.data());
    return rates.data();
}

bool FakeOscarServer::admitRated(FakeOscarConnection& connection, const OscarSnac& snac)
{
    FakeOscarConnection::RateState& state = connection.m_rate;
    if (!state.enforced || !isRated(snac.family, snac.subtype))
        return true;
    const RateParameters& rate = m_rateParameters;
    const qint64 now = m_rateClock.elapsed();
    const qint64 window = qMax<qint64>(1, rate.window);
    // Moving average of the gap in milliseconds, computed in 64 bits. For example, with window 80,
    // level 6000 and a SNAC 100 ms after the previous one: (6000·79 + 100) / 80 = 5926. Quick
    // SNACs pull the level down and slow ones raise it, up to max. The qMax keeps the divisor
    // positive.
    const qint64 level = (qint64(state.level) * (window - 1) + (now - state.lastMs)) / window;
    state.level = quint32(qMin<qint64>(level, rate.max));
    state.lastMs = now;

    // Checked first, so it applies even while limited; the SNAC is not handled.
    if (state.level < rate.disconnect) {
        ++m_rateDisconnects;
        connection.abort();
        return false;
    }
    // Once limited, SNACs are dropped until the level is back at clear, not just at limit. The
    // SNAC that clears the limit is admitted.
    if (state.limited) {
        if (state.level < rate.clear) {
            ++m_rateDrops;
            return false;
        }
        state.limited = false;
        if (rate.announceChanges)
            connection.sendSnac(Snacs::ServiceRateChange, rateChange(4, rate, state.level, false));
        return true;
    }
    // Falling below limit drops this SNAC and starts the limited state.
    if (state.level < rate.limit) {
        state.limited = true;
        ++m_rateDrops;
        if (rate.announceChanges)
            connection.sendSnac(Snacs::ServiceRateChange, rateChange(3, rate, state.level, true));
        return false;
    }
    // Between limit and alert the SNAC passes, with only a warning.
    if (state.level < rate.alert && rate.announceChanges)
        connection.sendSnac(Snacs::ServiceRateChange, rateChange(2, rate, state.level, false));
    return true;
}
