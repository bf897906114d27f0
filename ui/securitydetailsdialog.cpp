/*
 * Shows one conversation's encryption state, both fingerprints and a verdict on verification, and
 * returns the user's choice as the dialog's result code. The constructor builds everything once
 * from a Details value, so the dialog does not follow later changes. The verify button's meaning
 * is fixed by details.verified at that moment. groupedFingerprint is called by fingerprintLabel to
 * break the space-separated groups into lines.
 */
#include "ui/securitydetailsdialog.h"

#include "ui/palette.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Four space-separated groups go on each line, so sixteen groups give four lines.
constexpr int kGroupsPerLine = 4;

// Builds every text of the dialog; when an object name is given, the label can be found by it.
QLabel* plainLabel(const QString& text, QWidget* parent, const QString& objectName = {})
{
    // Screen names come from the network: never read as markup.
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

// A fixed-width font keeps the groups of both fingerprints aligned column by column. Wrapping is
// off because groupedFingerprint already breaks the lines, and the text can be selected for
// copying.
QLabel* fingerprintLabel(const QString& fingerprint, QWidget* parent, const QString& objectName)
{
    auto* label = plainLabel(SecurityDetailsDialog::groupedFingerprint(fingerprint), parent, objectName);
    label->setWordWrap(false);
    label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

QString SecurityDetailsDialog::groupedFingerprint(const QString& fingerprint)
{
    // SkipEmptyParts collapses runs of spaces, so "AB  CD" still yields two groups.
    const QStringList groups = fingerprint.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A single word, such as the "Unknown" placeholder, or an empty string comes back unchanged,
    // surrounding spaces included.
    if (groups.size() < 2)
        return fingerprint;
    QStringList lines;
    // Example: five groups A B C D E give "A B C D" and "E", joined as "A B C D\nE". The last line
    // may hold fewer than four groups.
    for (int i = 0; i < groups.size(); i += kGroupsPerLine)
        lines << groups.mid(i, kGroupsPerLine).join(QLatin1Char(' '));
    return lines.join(QLatin1Char('\n'));
}

SecurityDetailsDialog::SecurityDetailsDialog(const Details& details, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("securityDetailsDialog"));
    setWindowTitle(tr("Encryption Security Details"));
    auto* column = new QVBoxLayout(this);

    const QString state = details.secure ? tr("End-to-end encrypted (%1, forward secret)").arg(details.protocol)
                                         : tr("Not encrypted");
    column->addWidget(plainLabel(tr("Conversation with %1: %2").arg(details.peer, state), this,
                                 QStringLiteral("securityState")));
    column->addWidget(plainLabel(tr("Key agreement X25519 (identity + ephemeral), key derivation HKDF-SHA256, "
                                    "messages AES-256-GCM."),
                                 this));

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(24);
    grid->addWidget(plainLabel(tr("%1's fingerprint").arg(details.peer), this), 0, 0);
    grid->addWidget(plainLabel(tr("Your fingerprint"), this), 0, 1);
    // With no peer key, the placeholder goes through groupedFingerprint as one group and is shown
    // as it is.
    grid->addWidget(fingerprintLabel(details.peerFingerprint.isEmpty() ? tr("Unknown") : details.peerFingerprint,
                                     this, QStringLiteral("peerFingerprint")),
                    1, 0);
    grid->addWidget(fingerprintLabel(details.localFingerprint, this, QStringLiteral("localFingerprint")), 1, 1);
    column->addLayout(grid);

    QString verdict;
    // Trust is checked first, so an untrusted peer gets this message even if verified were set.
    if (!details.trusted)
        verdict = tr("No encryption identity is known for %1 yet. Secure the conversation first.").arg(details.peer);
    else if (details.verified)
        verdict = tr("✓ Verified: you confirmed that these fingerprints match.");
    else
        verdict = tr("Not verified. Compare both fingerprints with %1 in person or over a call; mark them as "
                     "verified only when every group matches.")
                      .arg(details.peer);
    QLabel* verdictLabel = plainLabel(verdict, this, QStringLiteral("verificationState"));
    // Only a verified peer gets the online colour; both other verdicts are drawn muted.
    verdictLabel->setStyleSheet(QStringLiteral("color:%1;").arg(details.verified ? Palette::online : Palette::muted));
    column->addWidget(verdictLabel);

    auto* buttons = new QDialogButtonBox(this);
    m_verify = buttons->addButton(details.verified ? tr("Mark as not verified") : tr("Mark as verified"),
                                  QDialogButtonBox::ActionRole);
    m_verify->setObjectName(QStringLiteral("verifyButton"));
    // Without a trusted key there is nothing to verify or forget, so both actions stay disabled
    // and only Close works.
    m_verify->setEnabled(details.trusted);
    m_forget = buttons->addButton(tr("Forget this identity"), QDialogButtonBox::DestructiveRole);
    m_forget->setObjectName(QStringLiteral("forgetButton"));
    m_forget->setEnabled(details.trusted);
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    close->setDefault(true);
    // Focus must not start on the destructive button: Space would forget a trusted key.
    close->setFocus(Qt::OtherFocusReason);
    column->addWidget(buttons);

    // Copied so the lambda answers relative to the state shown: a verified peer's button returns
    // MarkUnverified, any other returns MarkVerified.
    const bool verified = details.verified;
    connect(m_verify, &QPushButton::clicked, this, [this, verified] { done(verified ? MarkUnverified : MarkVerified); });
    connect(m_forget, &QPushButton::clicked, this, [this] { done(ForgetIdentity); });
    // Close yields QDialog::Rejected, which stays apart from the Outcome codes; these start at 2,
    // above Accepted.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

#include "moc_securitydetailsdialog.cpp"
