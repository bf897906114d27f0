/*
 * Shows a user's profile: a title, plain-text details, a notice line, and Message with either Warn
 * or Edit. m_screenName is the subject every button acts on. setSubject changes it, and clears the
 * notice and the stored profile text only when the name's PeerKey differs. showOwnButtons swaps
 * Warn for Edit when the subject is the user's own name. setProfile fills the details from a
 * fetched profile, while showLoading and showUnavailable put a message in their place.
 */
#include "ui/profilepage.h"

#include "oscar/basichtml.h"
#include "oscar/oscartypes.h"
#include "oscar/peerkey.h"
#include "ui/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Profiles and away messages arrive as HTML; the page shows their text.
QString readable(const QString& text)
{
    // Text that does not look like HTML is shown exactly as received, since the detail label uses
    // plain text.
    return BasicHtml::looksLikeHtml(text) ? BasicHtml::plainText(text) : text;
}

} // namespace

ProfilePage::ProfilePage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("profilePage"));
    setStyleSheet(QStringLiteral("QWidget{background:%1;color:%2;font-family:'%3';} "
                                 "QPushButton{padding:7px;}")
                      .arg(Palette::background, Palette::text, Palette::fontFamily));
    auto* column = new QVBoxLayout(this);

    auto* header = new QHBoxLayout;
    auto* back = new QPushButton(QStringLiteral("←"));
    back->setObjectName(QStringLiteral("back"));
    back->setFixedWidth(42);
    back->setToolTip(tr("Back"));
    back->setAccessibleName(tr("Back"));
    m_title = new QLabel(tr("Profile"));
    m_title->setObjectName(QStringLiteral("title"));
    // Plain text, so a screen name is never read as markup.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setStyleSheet(QStringLiteral("font-size:17px;font-weight:700;"));
    header->addWidget(back);
    header->addWidget(m_title, 1);
    column->addLayout(header);

    m_details = new QLabel;
    m_details->setObjectName(QStringLiteral("details"));
    m_details->setWordWrap(true);
    m_details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_details->setTextFormat(Qt::PlainText);
    m_details->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(m_details, 1);

    m_notice = new QLabel;
    m_notice->setObjectName(QStringLiteral("notice"));
    m_notice->setWordWrap(true);
    m_notice->setTextFormat(Qt::PlainText);
    // Hidden until showNotice gets non-empty text.
    m_notice->hide();
    column->addWidget(m_notice);

    auto* buttons = new QHBoxLayout;
    auto* message = new QPushButton(tr("Message"));
    message->setObjectName(QStringLiteral("message"));
    m_warn = new QPushButton(tr("Warn"));
    m_warn->setObjectName(QStringLiteral("warn"));
    m_edit = new QPushButton(tr("Edit my profile\u2026"));
    m_edit->setObjectName(QStringLiteral("editProfile"));
    // Shown only on one's own profile, by showOwnButtons.
    m_edit->hide();
    buttons->addWidget(message);
    buttons->addWidget(m_warn);
    buttons->addWidget(m_edit);
    column->addLayout(buttons);

    connect(back, &QPushButton::clicked, this, &ProfilePage::backRequested);
    connect(message, &QPushButton::clicked, this, [this] {
        // Before any subject is set, the name is empty and the button does nothing.
        if (!m_screenName.isEmpty())
            emit messageRequested(m_screenName);
    });
    connect(m_warn, &QPushButton::clicked, this, [this] {
        if (!m_screenName.isEmpty())
            emit warnRequested(m_screenName);
    });
    connect(m_edit, &QPushButton::clicked, this, &ProfilePage::editProfileRequested);
}

void ProfilePage::setOwnScreenName(const QString& screenName)
{
    m_ownScreenName = screenName;
    showOwnButtons();
}

void ProfilePage::showOwnButtons()
{
    // Warning yourself is no action anyone means to take.
    const bool own = !m_screenName.isEmpty() && PeerKey::of(m_screenName) == PeerKey::of(m_ownScreenName);
    m_edit->setVisible(own);
    m_warn->setVisible(!own);
}

void ProfilePage::setSubject(const QString& screenName)
{
    // Only a change of user clears the old notice and text; the same user under another spelling
    // keeps a notice, such as a fresh warning level.
    if (PeerKey::of(screenName) != PeerKey::of(m_screenName)) {
        showNotice(QString());
        m_profileText.clear();
    }
    // The spelling given is kept for the title even when only the key matched.
    m_screenName = screenName;
    m_title->setText(screenName);
    showOwnButtons();
}

void ProfilePage::showNotice(const QString& text, bool error)
{
    m_notice->setText(text);
    m_notice->setStyleSheet(QStringLiteral("color:%1;").arg(error ? Palette::error : Palette::muted));
    m_notice->setVisible(!text.isEmpty());
}

QString ProfilePage::notice() const
{
    return m_notice->text();
}

void ProfilePage::showWarningLevel(const QString& screenName, int warningLevel)
{
    // The level is divided by 10 and shows a decimal only when needed: 125 shows as 12.5 and 120
    // as 12.
    const QString percent = QString::number(warningLevel / 10.0, 'f', warningLevel % 10 == 0 ? 0 : 1);
    showNotice(tr("%1's warning level is now %2 %").arg(screenName.trimmed(), percent));
}

void ProfilePage::setProfile(const BuddyProfile& profile)
{
    // setSubject runs first because it may clear m_profileText, which is then set from the new
    // profile.
    setSubject(profile.screenName);
    m_profileText = profile.profile;
    // An empty profile or away text shows a dash, and capabilities are listed one per line.
    m_details->setText(
        tr("Screen Name: %1\nStatus: %2\nIdle: %3 minutes\nWarning Level: %4\nMember Since: %5\n"
           "Session Length: %6 seconds\n\nProfile\n%7\n\nAway\n%8\n\nCapabilities\n%9")
            .arg(profile.screenName, profile.away ? tr("Away") : tr("Online"),
                 QString::number(profile.idleMinutes), QString::number(profile.warningLevel),
                 QString::number(profile.memberSince), QString::number(profile.sessionLength),
                 profile.profile.isEmpty() ? QStringLiteral("—") : readable(profile.profile),
                 profile.awayMessage.isEmpty() ? QStringLiteral("—") : readable(profile.awayMessage),
                 profile.capabilities.join(QLatin1Char('\n'))));
}

void ProfilePage::showLoading(const QString& screenName)
{
    // The notice is cleared after setSubject, so reloading the same user also starts without an
    // old notice.
    showText(screenName, tr("Loading\u2026"));
    showNotice(QString());
}

void ProfilePage::showUnavailable(const QString& screenName, const QString& message)
{
    // Unlike showLoading, this keeps the current notice.
    showText(screenName, message);
}

void ProfilePage::showText(const QString& screenName, const QString& text)
{
    // The name stays the page's subject, so Message and Warn still act on the
    // user that was asked for rather than on the one shown before.
    setSubject(screenName.trimmed());
    m_details->setText(text);
}
