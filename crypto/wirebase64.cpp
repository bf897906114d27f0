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
    if (url && !url.decoded.isEmpty())
        return url.decoded;
    auto standard = QByteArray::fromBase64Encoding(input, QByteArray::Base64Encoding
                                                              | QByteArray::AbortOnBase64DecodingErrors);
    if (standard)
        return standard.decoded;
    return {};
}

} // namespace WireBase64
