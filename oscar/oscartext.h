#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

// The character sets texts travel in. Clients label profiles, away messages
// and room messages with a charset name (alone or as the parameter of a MIME
// type) and instant messages with a number; every reader of peer text goes
// through here, so a label is honoured the same way wherever it appears.
namespace OscarText {

enum class Charset {
    Utf8,
    // Labelled ASCII. Servers put this label on texts whose bytes they never
    // looked at, so UTF-8 bytes under it are read as UTF-8, other bytes as
    // ISO-8859-1.
    Ascii,
    Latin1,
    // UCS-2 big-endian; surrogate pairs are kept, so UTF-16 arrives whole.
    Ucs2BigEndian,
};

// Character set numbers of the text fragment of an instant message.
inline constexpr quint16 IcbmAscii = 0x0000;
inline constexpr quint16 IcbmUcs2 = 0x0002;
inline constexpr quint16 IcbmLatin1 = 0x0003;

// The name these clients give UCS-2 big-endian.
inline constexpr char Ucs2Label[] = "unicode-2-0";

// A bare name ("unicode-2-0") or a MIME type with a charset parameter
// ("text/aolrtf; charset=\"unicode-2-0\""). Unknown or missing: UTF-8.
Charset charsetOfLabel(QByteArrayView label);
Charset charsetOfIcbm(quint16 number);

// Never fails: bytes that are not valid in the character set become U+FFFD,
// and a trailing odd byte of UCS-2 is dropped.
QString decode(const QByteArray& bytes, Charset charset);
QString decodeLabelled(const QByteArray& bytes, QByteArrayView label);

// Every UTF-16 code unit is printable ASCII, a tab, a line feed or a carriage return.
bool isPlainAscii(const QString& text);
QByteArray toUcs2BigEndian(const QString& text);
}
