/*
 * Implements the big-endian OSCAR wire layer: FLAP and SNAC headers, SNAC and TLV parsing, the
 * login roast and challenge digest, and the reader, writer and receive buffer behind them.
 * OscarWriter appends fields to one growing array, which frame() and snac() prefix with their
 * headers. OscarReader walks a copy of received data and keeps a failure flag once set, so
 * parseSnac and parseTlvs return whatever fit. FlapBuffer sits between the socket and the parsers:
 * append() adds bytes, take() cuts whole frames until it needs more data or meets a bad marker,
 * and only clear() leaves that bad state.
 */
#include "oscar/oscarcodec.h"

#include <QCryptographicHash>

namespace {
// The legacy login table that login servers use to un-roast TLV 0x0002.
constexpr quint8 RoastTable[16] = {0xF3, 0x26, 0x81, 0xC4, 0x39, 0x86, 0xDB, 0x92,
                                   0x71, 0xA3, 0xB9, 0xE6, 0x53, 0x7A, 0x95, 0x7C};

// Appended by both sides to the hashed password in the challenge login;
// servers compare the digest byte for byte, so it must match exactly.
constexpr char ChallengeLoginString[] = "AOL Instant Messenger (SM)";

// There is no bounds check here: every caller first makes sure two bytes remain at pos.
quint16 u16At(const QByteArray& data, qsizetype pos)
{
    return quint16((quint8(data.at(pos)) << 8) | quint8(data.at(pos + 1)));
}
}

QByteArray OscarWire::frame(quint8 channel, quint16 sequence, const QByteArray& payload)
{
    // A longer payload would wrap the 16-bit length field, so the frame is refused as an empty
    // array, which callers must treat as nothing to send.
    if (payload.size() > MaxFieldLength)
        return {};
    OscarWriter writer(FlapHeaderSize + payload.size());
    // Example: a 4-byte payload on channel 1 with sequence 7 gives 2A 01 00 07 00 04 and then the
    // 4 bytes, 10 bytes in all.
    writer.u8(FlapMarker).u8(channel).u16(sequence).u16(quint16(payload.size())).bytes(payload);
    return writer.data();
}

QByteArray OscarWire::snac(quint16 family, quint16 subtype, quint32 requestId, const QByteArray& data, quint16 flags)
{
    OscarWriter writer(SnacHeaderSize + data.size());
    // Flags, the last parameter, go third on the wire. Data size is not limited here; the FLAP
    // that carries the SNAC enforces the limit.
    writer.u16(family).u16(subtype).u16(flags).u32(requestId).bytes(data);
    return writer.data();
}

OscarSnac OscarWire::parseSnac(const QByteArray& payload)
{
    OscarSnac snac;
    // Too short for the header, the result keeps family 0, subtype 0 and no data.
    if (payload.size() < SnacHeaderSize)
        return snac;
    OscarReader reader(payload);
    snac.family = reader.u16();
    snac.subtype = reader.u16();
    snac.flags = reader.u16();
    snac.requestId = reader.u32();
    // With the header length checked, none of the reads above can fail, and rest() takes the
    // remaining bytes, possibly none.
    snac.data = reader.rest();
    return snac;
}

QMap<quint16, QByteArray> OscarWire::parseTlvs(const QByteArray& data, int offset)
{
    QMap<quint16, QByteArray> tlvs;
    // Clamping keeps a negative or too large offset from failing the reader; either way the map
    // comes back empty.
    const qsizetype start = qBound(qsizetype(0), qsizetype(offset), data.size());
    OscarReader reader(data, start);
    quint16 type = 0;
    QByteArray value;
    // QMap::insert replaces an existing key, so a repeated type keeps its last value; a trailing
    // partial TLV ends the loop and is dropped.
    while (reader.tlv(type, value))
        tlvs.insert(type, value);
    return tlvs;
}

QByteArray OscarWire::roast(const QByteArray& bytes)
{
    QByteArray out = bytes;
    // Byte i uses table entry i mod 16, so the key repeats every 16 bytes; XOR is its own inverse,
    // so roasting twice returns the input.
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = char(quint8(out.at(i)) ^ RoastTable[i % 16]);
    return out;
}

QByteArray OscarWire::challengeDigest(const QByteArray& key, const QByteArray& password)
{
    // The order is fixed: key, then the raw 16-byte MD5 of the password, then the fixed string
    // without its terminating zero.
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(key);
    hash.addData(QCryptographicHash::hash(password, QCryptographicHash::Md5));
    hash.addData(QByteArrayView(ChallengeLoginString));
    return hash.result();
}

bool OscarWire::readSignOffReason(const QByteArray& value, quint16& reason)
{
    // Two bytes are read big-endian and one byte is widened, so 00 01 and 01 both give 1; on
    // false, reason is left untouched.
    if (value.size() == 2)
        reason = u16At(value, 0);
    else if (value.size() == 1)
        reason = quint8(value.at(0));
    else
        return false;
    return true;
}

OscarReader::OscarReader(QByteArray data, qsizetype offset)
    : m_data(std::move(data))
    , m_pos(offset)
{
    // An offset outside [0, size] fails the reader at once and parks the cursor at the end, so
    // every later read returns zero or empty.
    if (m_pos < 0 || m_pos > m_data.size()) {
        m_ok = false;
        m_pos = m_data.size();
    }
}

bool OscarReader::need(qsizetype count)
{
    // Comparing with the remaining size avoids overflowing m_pos + count. A negative count fails
    // too, and a failure is never reset.
    if (!m_ok || count < 0 || m_data.size() - m_pos < count) {
        m_ok = false;
        return false;
    }
    return true;
}

quint8 OscarReader::u8()
{
    if (!need(1))
        return 0;
    return quint8(m_data.at(m_pos++));
}

quint16 OscarReader::u16()
{
    if (!need(2))
        return 0;
    const quint16 value = u16At(m_data, m_pos);
    m_pos += 2;
    return value;
}

quint32 OscarReader::u32()
{
    if (!need(4))
        return 0;
    // Two big-endian halves: bytes 00 00 01 02 give 0x00000102.
    const quint32 value = (quint32(u16At(m_data, m_pos)) << 16) | u16At(m_data, m_pos + 2);
    m_pos += 4;
    return value;
}

QByteArray OscarReader::bytes(qsizetype count)
{
    if (!need(count))
        return {};
    const QByteArray value = m_data.mid(m_pos, count);
    m_pos += count;
    return value;
}

QByteArray OscarReader::bytes8()
{
    const quint8 length = u8();
    // If the length exceeds what remains, the reader fails and only the length byte is consumed.
    return m_ok ? bytes(length) : QByteArray();
}

QByteArray OscarReader::bytes16()
{
    const quint16 length = u16();
    return m_ok ? bytes(length) : QByteArray();
}

QByteArray OscarReader::rest()
{
    if (!m_ok)
        return {};
    const QByteArray value = m_data.mid(m_pos);
    m_pos = m_data.size();
    return value;
}

void OscarReader::skip(qsizetype count)
{
    if (need(count))
        m_pos += count;
}

bool OscarReader::tlv(quint16& type, QByteArray& value)
{
    // A TLV that does not fit leaves both the cursor and ok() unchanged, so parseTlvs stops at a
    // truncated tail without failing.
    if (!m_ok || m_data.size() - m_pos < 4)
        return false;
    const quint16 length = u16At(m_data, m_pos + 2);
    // Example: with 6 bytes left, a length of 3 needs 7, so the TLV is refused.
    if (m_data.size() - m_pos - 4 < length)
        return false;
    type = u16At(m_data, m_pos);
    value = m_data.mid(m_pos + 4, length);
    m_pos += 4 + length;
    return true;
}

OscarWriter& OscarWriter::u8(quint8 value)
{
    m_data.append(char(value));
    return *this;
}

OscarWriter& OscarWriter::u16(quint16 value)
{
    const char bytes[2] = {char(value >> 8), char(value)};
    m_data.append(bytes, 2);
    return *this;
}

OscarWriter& OscarWriter::u32(quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    m_data.append(bytes, 4);
    return *this;
}

OscarWriter& OscarWriter::bytes(const QByteArray& value)
{
    m_data.append(value);
    return *this;
}

OscarWriter& OscarWriter::bytes8(const QByteArray& value)
{
    // Longer values are cut to 255 bytes so that the length byte stays accurate.
    const QByteArray cut = value.left(0xFF);
    return u8(quint8(cut.size())).bytes(cut);
}

OscarWriter& OscarWriter::tlv(quint16 type, const QByteArray& value)
{
    // An oversized value keeps all its bytes and a saturated length: the frame
    // that carries it exceeds the FLAP limit too and is refused when sent, so a
    // wrapped length never reaches the wire.
    u16(type).u16(quint16(qMin<qsizetype>(value.size(), OscarWire::MaxFieldLength)));
    return bytes(value);
}

OscarWriter& OscarWriter::tlvU16(quint16 type, quint16 value)
{
    return u16(type).u16(2).u16(value);
}

OscarWriter& OscarWriter::tlvU32(quint16 type, quint32 value)
{
    return u16(type).u16(4).u32(value);
}

void FlapBuffer::append(const QByteArray& bytes)
{
    // The consumed front is dropped here, not in take(), so the unread tail moves once per
    // received chunk.
    if (m_offset > 0) {
        m_data.remove(0, m_offset);
        m_offset = 0;
    }
    m_data.append(bytes);
}

FlapBuffer::Result FlapBuffer::take(OscarFlap& frame)
{
    // After a wrong marker, frame boundaries are lost, so nothing is cut until clear().
    if (m_bad)
        return Result::BadMarker;
    const qsizetype available = m_data.size() - m_offset;
    if (available < OscarWire::FlapHeaderSize)
        return Result::NeedMore;
    if (quint8(m_data.at(m_offset)) != OscarWire::FlapMarker) {
        m_bad = true;
        return Result::BadMarker;
    }
    const quint16 length = u16At(m_data, m_offset + 4);
    // Example: a length of 10 needs 16 bytes; with 12 available nothing is consumed, and the
    // header is read again on the next call.
    if (available < OscarWire::FlapHeaderSize + length)
        return Result::NeedMore;
    frame.channel = quint8(m_data.at(m_offset + 1));
    m_lastSequence = u16At(m_data, m_offset + 2);
    frame.payload = m_data.mid(m_offset + OscarWire::FlapHeaderSize, length);
    m_offset += OscarWire::FlapHeaderSize + length;
    // A drained buffer is emptied here, so the next append has nothing to remove.
    if (m_offset == m_data.size()) {
        m_data.clear();
        m_offset = 0;
    }
    return Result::Frame;
}

void FlapBuffer::clear()
{
    m_data.clear();
    m_offset = 0;
    m_bad = false;
}
