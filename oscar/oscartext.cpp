/*
 * Maps charset labels, whether bare names or MIME charset parameters, and instant-message charset
 * numbers onto one Charset value. It then decodes peer bytes under that value and encodes outgoing
 * text. charsetOfLabel normalises the label through charsetName before matching known aliases, and
 * decode dispatches on the Charset. For Ascii, decode first tries strict UTF-8 and falls back to
 * Latin-1. isPlainAscii and toUcs2BigEndian serve the sending side, deciding whether text needs
 * UCS-2 and producing it.
 */
#include "oscar/oscartext.h"

#include <QStringDecoder>

#include <optional>

namespace {
QByteArray charsetName(QByteArrayView label)
{
    // Lower-casing first lets "Charset=" and "UTF-8" match the lower-case aliases below. For
    // example, "text/aolrtf; charset=\"unicode-2-0\"" becomes "\"unicode-2-0\"" here, and the
    // quote stripping below turns it into "unicode-2-0".
    QByteArray text = label.toByteArray().trimmed().toLower();
    const qsizetype parameter = text.indexOf("charset=");
    if (parameter >= 0) {
        // 8 is the length of "charset=". Anything after a following ';' belongs to other
        // parameters and is cut off.
        text = text.mid(parameter + 8);
        const qsizetype end = text.indexOf(';');
        if (end >= 0)
            text.truncate(end);
    } else if (text.contains('/')) {
        // A MIME type that names no charset.
        return {};
    }
    text = text.trimmed();
    // Only a matching pair of quotes is stripped. A lone quote stays, the name then matches no
    // alias, and the text falls to UTF-8.
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        text = text.mid(1, text.size() - 2).trimmed();
    return text;
}

std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    // A stateless decoder makes hasError cover the whole buffer, so any invalid sequence sends the
    // caller to its fallback.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString fromUcs2BigEndian(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size() / 2);
    // The condition i + 1 < size stops before a trailing odd byte, which is dropped. Each pair is
    // read high byte first, so 0x00 0x41 gives U+0041, and surrogate units are appended as they
    // come.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text.append(QChar(char16_t((quint8(bytes.at(i)) << 8) | quint8(bytes.at(i + 1)))));
    return text;
}
}

OscarText::Charset OscarText::charsetOfLabel(QByteArrayView label)
{
    const QByteArray name = charsetName(label);
    if (name == "us-ascii" || name == "ascii" || name == "ansi_x3.4-1968")
        return Charset::Ascii;
    if (name == "iso-8859-1" || name == "iso8859-1" || name == "iso_8859-1" || name == "latin1"
        || name == "latin-1")
        return Charset::Latin1;
    if (name == Ucs2Label || name == "unicode" || name == "ucs-2" || name == "ucs-2be" || name == "utf-16be"
        || name == "utf-16")
        return Charset::Ucs2BigEndian;
    // An empty name, from a missing label or a MIME type without a charset, ends here, as does any
    // unknown name.
    return Charset::Utf8;
}

OscarText::Charset OscarText::charsetOfIcbm(quint16 number)
{
    switch (number) {
    case IcbmAscii:
        return Charset::Ascii;
    case IcbmUcs2:
        return Charset::Ucs2BigEndian;
    case IcbmLatin1:
        return Charset::Latin1;
    default:
        // Any number other than the three known ones is read as UTF-8.
        return Charset::Utf8;
    }
}

QString OscarText::decode(const QByteArray& bytes, Charset charset)
{
    switch (charset) {
    case Charset::Ucs2BigEndian:
        return fromUcs2BigEndian(bytes);
    case Charset::Latin1:
        return QString::fromLatin1(bytes);
    case Charset::Ascii:
        // Valid UTF-8, which includes pure ASCII, is decoded as UTF-8. Anything else maps one byte
        // to one Latin-1 character, so no byte is lost.
        if (std::optional<QString> text = strictUtf8(bytes))
            return *text;
        return QString::fromLatin1(bytes);
    case Charset::Utf8:
        break;
    }
    return QString::fromUtf8(bytes);
}

QString OscarText::decodeLabelled(const QByteArray& bytes, QByteArrayView label)
{
    return decode(bytes, charsetOfLabel(label));
}

bool OscarText::isPlainAscii(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Code units are tested one by one, so any character outside the BMP fails through its
        // surrogates.
        if ((u < 0x20 || u > 0x7E) && u != '\t' && u != '\n' && u != '\r')
            return false;
    }
    return true;
}

QByteArray OscarText::toUcs2BigEndian(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (const QChar c : text) {
        // The high byte goes before the low byte. Surrogate pairs are written as two units, so the
        // output is UTF-16 big-endian.
        bytes.append(char(c.unicode() >> 8));
        bytes.append(char(c.unicode() & 0xFF));
    }
    return bytes;
}
