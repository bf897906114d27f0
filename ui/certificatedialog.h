#pragma once

#include <QDialog>
#include <QSslCertificate>

class QLabel;

// Asked the first time a server shows a certificate that no authority the
// system trusts has signed: the user compares its SHA-256 fingerprint with
// the one the server's operator publishes, and accepting pins it for that
// host and port. Accepted means "pin it"; anything else stops the sign-in.
class CertificateDialog : public QDialog
{
    Q_OBJECT
public:
    CertificateDialog(const QString& host, quint16 port, const QSslCertificate& certificate,
                      QWidget* parent = nullptr);

    QString host() const { return m_host; }
    quint16 port() const { return m_port; }
    QSslCertificate certificate() const { return m_certificate; }
    // Upper-case hex pairs separated by colons.
    QString fingerprint() const;

private:
    QString m_host;
    quint16 m_port = 0;
    QSslCertificate m_certificate;
};
