#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QSslCertificate;

// Certificates the user accepted by fingerprint for servers that no
// certificate authority vouches for (a community server with a self-signed
// certificate), one per host and port. A pin is never replaced by a
// different certificate on the network's say-so: a changed certificate is
// refused until the user removes the old pin.
class CertificatePins
{
public:
    enum class Verdict { Unknown, Matches, Changed };

    // SHA-256 of the certificate's DER form, upper-case hex in colon-separated
    // pairs: the form people compare with what the server's operator publishes.
    static QString fingerprint(const QSslCertificate& certificate);
    // "host:port" with the host lower-cased, the key of one pin.
    static QString endpoint(const QString& host, quint16 port);

    Verdict check(const QString& host, quint16 port, const QSslCertificate& certificate) const;
    QString pinnedFingerprint(const QString& host, quint16 port) const;
    void pin(const QString& host, quint16 port, const QSslCertificate& certificate);
    bool forget(const QString& host, quint16 port);
    // Every pinned endpoint, sorted.
    QStringList endpoints() const;
    bool isEmpty() const { return m_pins.isEmpty(); }

    // Endpoint to fingerprint; entries that are not a well-formed fingerprint
    // are dropped on reading, so a damaged setting pins nothing.
    QVariantMap toVariant() const;
    static CertificatePins fromVariant(const QVariantMap& map);

private:
    QHash<QString, QString> m_pins;
};
