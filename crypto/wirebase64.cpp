/*
 * Converts binary values to URL-safe Base64 without padding and back. decode tries a strict
 * URL-safe pass, then a strict standard one, and decodeLenient filters the text before decoding.
 */
#include "crypto/wirebase64.h"

namespace WireBase64 {

QString encode(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray decode(const QString& text)
{
    const QByteArray input = text.trimmed().toLatin1();
    if (input.isEmpty())
        return {};
    auto url = QByteArray::fromBase64Encoding(input, QByteArray::Base64UrlEncoding
                                                         | QByteArray::AbortOnBase64DecodingErrors);
    // An empty URL-safe result counts as a miss, so the standard alphabet still gets a try.
    if (url && !url.decoded.isEmpty())
        return url.decoded;
    auto standard = QByteArray::fromBase64Encoding(input, QByteArray::Base64Encoding
                                                              | QByteArray::AbortOnBase64DecodingErrors);
    if (standard)
        return standard.decoded;
    return {};
}

QByteArray decodeLenient(const QString& text)
{
    QByteArray clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Padding, whitespace, line breaks and every other character outside the URL-safe alphabet
        // are dropped before decoding.
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_')
            clean.append(char(u));
    }
    return QByteArray::fromBase64(clean, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace WireBase64
