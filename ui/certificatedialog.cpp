/*
 * Builds the prompt shown when a server presents a certificate that no trusted authority signed.
 * It shows an explanation naming the host and port, the certificate's SHA-256 fingerprint in a
 * selectable fixed-width box, the subject and issuer common names, the validity dates, and Accept
 * or Cancel buttons. The dialog only keeps the host, port and certificate for its caller to read
 * back. The user's answer arrives through accept() or reject().
 */
#include "ui/certificatedialog.h"

#include "oscar/certificatepins.h"
#include "ui/palette.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Every text here comes from the certificate the server chose: never markup.
QLabel* plainLabel(const QString& text, const QString& name)
{
    auto* label = new QLabel(text);
    label->setObjectName(name);
    // PlainText rather than Qt's automatic detection keeps a name such as "<b>x</b>" in the
    // certificate from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// An empty list, for example a certificate without a common name, yields an empty string, so the
// "Issued to" or "Issued by" line is left blank.
QString firstOf(const QStringList& values)
{
    return values.isEmpty() ? QString() : values.constFirst();
}

} // namespace

CertificateDialog::CertificateDialog(const QString& host, quint16 port, const QSslCertificate& certificate,
                                     QWidget* parent)
    : QDialog(parent)
    , m_host(host)
    , m_port(port)
    , m_certificate(certificate)
{
    setObjectName(QStringLiteral("certificateDialog"));
    setWindowTitle(tr("Unknown server certificate"));
    auto* column = new QVBoxLayout(this);
    column->addWidget(plainLabel(
        tr("The server %1:%2 shows a certificate that no authority this computer trusts has signed. A community "
           "server may use a certificate of its own; someone intercepting the connection would too.\n\n"
           "Compare its SHA-256 fingerprint with the one the server's operator publishes. Accept it only if "
           "they are the same: it is then remembered for this server, and a different certificate later is "
           "refused.")
            .arg(host)
            .arg(port),
        QStringLiteral("explanation")));

    // this-> is required because the local variable named fingerprint is already in scope inside
    // its own initializer and hides the member function.
    auto* fingerprint = plainLabel(this->fingerprint(), QStringLiteral("fingerprint"));
    fingerprint->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Mouse selection lets the user copy the fingerprint and compare it with the published one.
    fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fingerprint->setStyleSheet(QStringLiteral("background:%1;border:1px solid %2;padding:6px;")
                                   .arg(Palette::card, Palette::border));
    fingerprint->setAccessibleName(tr("SHA-256 fingerprint"));
    column->addWidget(plainLabel(tr("SHA-256 fingerprint:"), QStringLiteral("fingerprintTitle")));
    column->addWidget(fingerprint);

    // A default-constructed QLocale is the application's default locale, so the dates follow the
    // user's settings.
    const QLocale locale;
    column->addWidget(plainLabel(
        tr("Issued to: %1\nIssued by: %2\nValid from %3 to %4")
            .arg(firstOf(certificate.subjectInfo(QSslCertificate::CommonName)),
                 firstOf(certificate.issuerInfo(QSslCertificate::CommonName)),
                 locale.toString(certificate.effectiveDate(), QLocale::ShortFormat),
                 locale.toString(certificate.expiryDate(), QLocale::ShortFormat)),
        QStringLiteral("details")));

    auto* buttons = new QDialogButtonBox;
    QPushButton* accept = buttons->addButton(tr("Accept and remember"), QDialogButtonBox::AcceptRole);
    accept->setObjectName(QStringLiteral("acceptCertificate"));
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    // Cancel is the default button, so pressing Enter declines the certificate instead of pinning
    // it.
    cancel->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
}

QString CertificateDialog::fingerprint() const
{
    // Computed again on every call from the stored certificate; nothing is cached.
    return CertificatePins::fingerprint(m_certificate);
}
