#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// Certificates made fresh for a test run, so no test depends on a file that
// expires: an authority the test trusts, certificates it signs for a given
// name and validity, and self-signed ones. Keys are P-256; the name goes into
// the subject and the subject alternative names (an IP entry for an address).
struct TestCertificate
{
    QSslCertificate certificate;
    QSslKey key;
    QByteArray certificatePem;
    QByteArray keyPem;

    bool isValid() const { return !certificate.isNull() && !key.isNull(); }
};

namespace TestCertificates {

TestCertificate authority(const QString& commonName);
// Valid from `notBeforeDays` (negative: in the past) for `validDays` days.
TestCertificate issuedBy(const TestCertificate& authority, const QString& name, int notBeforeDays = -1,
                         int validDays = 30);
TestCertificate selfSigned(const QString& name, int notBeforeDays = -1, int validDays = 30);

} // namespace TestCertificates
