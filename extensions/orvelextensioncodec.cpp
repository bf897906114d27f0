/*
 * Packs extension frames into compact JSON holding type, id, value and time, Base64-encodes it and
 * wraps it in "[[OCX1|" and "]]"; decode reverses this and fills in a frame. Types travel by name,
 * looked up in kWireNames by enumerator value, so the array's order has to follow the enumeration.
 * messageId gives a short id that depends only on the two peer keys and the text.
 */
#include "extensions/orvelextensioncodec.h"

#include "crypto/wirebase64.h"
#include "oscar/peerkey.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <cmath>

namespace {

const QString kFrameStart = QStringLiteral("[[OCX1|");
const QString kFrameEnd = QStringLiteral("]]");

// Wire names by enumerator value; "INVALID" is written but never accepted.
constexpr std::array<const char*, 7> kWireNames = {
    "REACTION", "READ", "RECEIVED", "CORRECTION", "CAPABILITIES", "AUTOREPLY", "INVALID",
};

QString wireName(OrvelExtensionFrame::Type type)
{
    const int index = static_cast<int>(type);
    // Values outside the valid range are written as "INVALID", which typeFromWireName never
    // matches because its loop stops at AutoReply.
    if (index < 0 || index > OrvelExtensionFrame::AutoReply)
        return QLatin1String(kWireNames[OrvelExtensionFrame::Invalid]);
    return QLatin1String(kWireNames[index]);
}

OrvelExtensionFrame::Type typeFromWireName(const QString& name)
{
    for (int i = 0; i <= OrvelExtensionFrame::AutoReply; ++i) {
        if (name == QLatin1String(kWireNames[i]))
            return static_cast<OrvelExtensionFrame::Type>(i);
    }
    return OrvelExtensionFrame::Invalid;
}

} // namespace

QString OrvelExtensionCodec::encode(const OrvelExtensionFrame& frame)
{
    // A time of 0 means "now" when the frame is sent.
    const qint64 time = frame.time != 0 ? frame.time : QDateTime::currentMSecsSinceEpoch();
    QJsonObject object;
    object.insert(QStringLiteral("type"), wireName(frame.type));
    object.insert(QStringLiteral("id"), frame.id);
    object.insert(QStringLiteral("value"), frame.value);
    // JSON numbers are doubles, and millisecond times stay exact up to 2^53.
    object.insert(QStringLiteral("time"), static_cast<double>(time));
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return kFrameStart + WireBase64::encode(json) + kFrameEnd;
}

bool OrvelExtensionCodec::decode(const QString& text, OrvelExtensionFrame& frame)
{
    if (!text.startsWith(kFrameStart) || !text.endsWith(kFrameEnd)
        || text.size() < kFrameStart.size() + kFrameEnd.size())
        return false;
    const QString payload
        = text.mid(kFrameStart.size(), text.size() - kFrameStart.size() - kFrameEnd.size());
    // Lenient decoding accepts payloads that the sender padded or wrapped.
    const QJsonDocument document = QJsonDocument::fromJson(WireBase64::decodeLenient(payload));
    if (!document.isObject())
        return false;
    const QJsonObject object = document.object();

    const QJsonValue type = object.value(QStringLiteral("type"));
    // A missing or non-string type decodes as Invalid, and missing id or value fields become empty
    // strings.
    frame.type = type.isString() ? typeFromWireName(type.toString()) : OrvelExtensionFrame::Invalid;
    frame.id = object.value(QStringLiteral("id")).toString();
    frame.value = object.value(QStringLiteral("value")).toString();
    const QJsonValue time = object.value(QStringLiteral("time"));
    // A number no 64-bit time can hold is treated like a missing one rather
    // than converted with undefined behaviour.
    const double ms = time.toDouble();
    // For example, 1.0e19 exceeds the bound and becomes the current time, while 9.0e18 stays below
    // the largest qint64 of about 9.22e18.
    frame.time = time.isDouble() && std::isfinite(ms) && std::fabs(ms) < 9.0e18
        ? static_cast<qint64>(ms)
        : QDateTime::currentMSecsSinceEpoch();
    // The frame is filled in even when false is returned.
    return frame.type != OrvelExtensionFrame::Invalid;
}

QString OrvelExtensionCodec::messageId(const QString& sender, const QString& recipient,
                                       const QString& text)
{
    const QString material = PeerKey::of(sender) + QLatin1Char('|')
        + PeerKey::of(recipient) + QLatin1Char('|') + text;
    const QByteArray digest = QCryptographicHash::hash(material.toUtf8(), QCryptographicHash::Sha256);
    // The first 12 bytes of the SHA-256 digest give 24 hex characters, and equal inputs always
    // give the same id.
    return QString::fromLatin1(digest.left(12).toHex());
}
