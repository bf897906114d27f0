#pragma once

#include <QByteArray>
#include <QMap>
#include <QtGlobal>

// Byte-level OSCAR framing shared by every OSCAR connection of the program
// (the session of OscarClient, the chat-room connections) and by the test
// server. Everything on the wire is big-endian.

// One received FLAP frame.
struct OscarFlap
{
    quint8 channel = 0;
    QByteArray payload;
};

// One decoded SNAC.
struct OscarSnac
{
    quint16 family = 0;
    quint16 subtype = 0;
    quint16 flags = 0;
    quint32 requestId = 0;
    QByteArray data;
};

namespace OscarWire {
inline constexpr quint8 FlapMarker = 0x2A;
inline constexpr int FlapHeaderSize = 6;
inline constexpr int SnacHeaderSize = 10;
// A length field holds 16 bits; nothing longer may be framed.
inline constexpr qsizetype MaxFieldLength = 0xFFFF;

// The whole frame, or an empty array when the payload does not fit a FLAP.
QByteArray frame(quint8 channel, quint16 sequence, const QByteArray& payload);
// SNAC header followed by data.
QByteArray snac(quint16 family, quint16 subtype, quint32 requestId, const QByteArray& data, quint16 flags = 0);
// An empty SNAC when the payload is shorter than the header.
OscarSnac parseSnac(const QByteArray& payload);
// Last occurrence of a type wins; a truncated TLV ends the walk.
QMap<quint16, QByteArray> parseTlvs(const QByteArray& data, int offset = 0);
// XOR with the legacy login table; the same operation un-roasts.
QByteArray roast(const QByteArray& bytes);

// Login TLV by which a client says it understands several connections per
// account. Servers that see it tell a sign-on elsewhere (sign-off reason
// 0x0001) apart from their own shutdown (an empty sign-off); without it both
// are an empty sign-off.
inline constexpr quint16 MultiConnectionTlv = 0x004A;
inline constexpr quint8 MultiConnectionSupported = 0x01;
// Understood, but only one session at a time is wanted.
inline constexpr quint8 MultiConnectionSingleSession = 0x03;
// Sign-off reason TLV of a server's channel-4 frame, and its value for a
// session replaced by a sign-on elsewhere.
inline constexpr quint16 SignOffReasonTlv = 0x0009;
inline constexpr quint16 SignOffOtherLocation = 0x0001;
// The reason as a number: servers write it in two bytes or in one. False when
// the value is missing or of another size.
bool readSignOffReason(const QByteArray& value, quint16& reason);

// The challenge login's answer to the server's key:
// MD5(key, MD5(password), the protocol's fixed login string).
QByteArray challengeDigest(const QByteArray& key, const QByteArray& password);
}

// Bounds-checked cursor. Any read past the end returns zero or empty data and
// leaves ok() false from then on, so a parser checks once at the end instead
// of before every field.
class OscarReader
{
public:
    explicit OscarReader(QByteArray data, qsizetype offset = 0);

    quint8 u8();
    quint16 u16();
    quint32 u32();
    QByteArray bytes(qsizetype count);
    // A 1-byte length followed by that many bytes.
    QByteArray bytes8();
    // A 2-byte length followed by that many bytes.
    QByteArray bytes16();
    QByteArray rest();
    void skip(qsizetype count);
    // Reads one TLV; false (and the cursor unchanged) when it does not fit.
    bool tlv(quint16& type, QByteArray& value);

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_pos >= m_data.size(); }
    qsizetype remaining() const { return m_ok ? m_data.size() - m_pos : 0; }
    qsizetype position() const { return m_pos; }

private:
    bool need(qsizetype count);

    QByteArray m_data;
    qsizetype m_pos = 0;
    bool m_ok = true;
};

// Appends big-endian fields to one buffer.
class OscarWriter
{
public:
    OscarWriter() = default;
    explicit OscarWriter(qsizetype reserve) { m_data.reserve(reserve); }

    OscarWriter& u8(quint8 value);
    OscarWriter& u16(quint16 value);
    OscarWriter& u32(quint32 value);
    OscarWriter& bytes(const QByteArray& value);
    OscarWriter& bytes8(const QByteArray& value);
    OscarWriter& tlv(quint16 type, const QByteArray& value);
    OscarWriter& tlvU16(quint16 type, quint16 value);
    OscarWriter& tlvU32(quint16 type, quint32 value);

    const QByteArray& data() const { return m_data; }

private:
    QByteArray m_data;
};

// Receive buffer of one connection. Frames are cut by advancing an offset and
// the consumed front is dropped once per append, so cutting N frames out of one
// large read moves the remaining bytes once, not N times.
class FlapBuffer
{
public:
    enum class Result { Frame, NeedMore, BadMarker };

    void append(const QByteArray& bytes);
    // Cuts the next whole frame. After BadMarker nothing more is cut until clear().
    Result take(OscarFlap& frame);
    // The sequence number of the frame last cut (incoming numbers are never checked).
    quint16 lastSequence() const { return m_lastSequence; }
    void clear();
    qsizetype pending() const { return m_data.size() - m_offset; }

private:
    QByteArray m_data;
    qsizetype m_offset = 0;
    quint16 m_lastSequence = 0;
    bool m_bad = false;
};
