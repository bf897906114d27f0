/*
 * Maps "host:port" keys to SHA-256 fingerprints and compares a presented certificate with the
 * stored one. fingerprint and endpoint produce the value and key forms used everywhere, so a pin
 * stored by pin is found by check, pinnedFingerprint and forget for the same host in any letter
 * case. fromVariant admits only well-formed fingerprints with a port from 1 to 65535.
 */
#include "oscar/certificatepins.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSslCertificate>

namespace {

bool isFingerprint(const QString& text)
{
    // Exactly 32 colon-separated upper-case byte pairs, the form fingerprint writes.
    static const QRegularExpression form(QStringLiteral("^[0-9A-F]{2}(:[0-9A-F]{2}){31}$"));
    return form.match(text).hasMatch();
}

} // namespace

QString CertificatePins::fingerprint(const QSslCertificate& certificate)
{
    // A null certificate gives an empty text, which check counts as Changed and pin refuses to
    // store.
    if (certificate.isNull())
        return {};
    const QByteArray digest = QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex(':').toUpper());
}

QString CertificatePins::endpoint(const QString& host, quint16 port)
{
    return host.trimmed().toLower() + QLatin1Char(':') + QString::number(port);
}

CertificatePins::Verdict CertificatePins::check(const QString& host, quint16 port,
                                                const QSslCertificate& certificate) const
{
    const QString pinned = m_pins.value(endpoint(host, port));
    if (pinned.isEmpty())
        return Verdict::Unknown;
    const QString shown = fingerprint(certificate);
    return !shown.isEmpty() && shown == pinned ? Verdict::Matches : Verdict::Changed;
}

QString CertificatePins::pinnedFingerprint(const QString& host, quint16 port) const
{
    return m_pins.value(endpoint(host, port));
}

void CertificatePins::pin(const QString& host, quint16 port, const QSslCertificate& certificate)
{
    const QString shown = fingerprint(certificate);
    if (!shown.isEmpty())
        m_pins.insert(endpoint(host, port), shown);
}

bool CertificatePins::forget(const QString& host, quint16 port)
{
    return m_pins.remove(endpoint(host, port)) > 0;
}

QStringList CertificatePins::endpoints() const
{
    QStringList keys = m_pins.keys();
    keys.sort();
    return keys;
}

QVariantMap CertificatePins::toVariant() const
{
    QVariantMap map;
    for (auto it = m_pins.cbegin(); it != m_pins.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

CertificatePins CertificatePins::fromVariant(const QVariantMap& map)
{
    CertificatePins pins;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QString value = it.value().toString().trimmed().toUpper();
        const QString key = it.key().trimmed().toLower();
        const int colon = key.lastIndexOf(QLatin1Char(':'));
        bool portOk = false;
        // The port is the text after the last colon. A key with no colon, or one at the start,
        // gives port 0 and is dropped; "host:70000" is dropped, while "host:5190" is kept.
        const uint port = colon > 0 ? key.mid(colon + 1).toUInt(&portOk) : 0;
        if (isFingerprint(value) && portOk && port > 0 && port <= 0xFFFF)
            pins.m_pins.insert(key, value);
    }
    return pins;
}
