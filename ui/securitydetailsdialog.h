#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

// The conversation's encryption details and the user's verification of the
// peer: both fingerprints side by side in groups of four, to read out to each
// other over another channel, and the two answers that follow from comparing
// them. The dialog only reports the choice through its result code; the
// routing carries it out.
class SecurityDetailsDialog : public QDialog
{
    Q_OBJECT

public:
    // Result codes besides QDialog::Rejected (closed without a choice).
    enum Outcome { MarkVerified = 2, MarkUnverified, ForgetIdentity };

    struct Details
    {
        QString peer;
        bool secure = false;
        QString protocol;
        QString peerFingerprint; // empty when no key is known
        QString localFingerprint;
        bool verified = false;
        // A key is trusted for the peer, so there is something to verify or forget.
        bool trusted = false;
    };

    explicit SecurityDetailsDialog(const Details& details, QWidget* parent = nullptr);

    // A 79-character fingerprint as four lines of four groups; anything else as it is.
    static QString groupedFingerprint(const QString& fingerprint);

    QPushButton* verifyButton() const { return m_verify; }
    QPushButton* forgetButton() const { return m_forget; }

private:
    QPushButton* m_verify = nullptr;
    QPushButton* m_forget = nullptr;
};
