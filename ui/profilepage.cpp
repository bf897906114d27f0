#include "ui/profilepage.h"

#include "oscar/basichtml.h"
#include "oscar/oscartypes.h"
#include "ui/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Profiles and away messages arrive as HTML; the page shows their text.
QString readable(const QString& text)
{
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

    auto* buttons = new QHBoxLayout;
    auto* message = new QPushButton(tr("Message"));
    auto* warn = new QPushButton(tr("Warn"));
    buttons->addWidget(message);
    buttons->addWidget(warn);
    column->addLayout(buttons);

    connect(back, &QPushButton::clicked, this, &ProfilePage::backRequested);
    connect(message, &QPushButton::clicked, this, [this] {
        if (!m_screenName.isEmpty())
            emit messageRequested(m_screenName);
    });
    connect(warn, &QPushButton::clicked, this, [this] {
        if (!m_screenName.isEmpty())
            emit warnRequested(m_screenName);
    });
}

void ProfilePage::setProfile(const BuddyProfile& profile)
{
    m_screenName = profile.screenName;
    m_title->setText(profile.screenName);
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
    showText(screenName, tr("Loading\u2026"));
}

void ProfilePage::showUnavailable(const QString& screenName, const QString& message)
{
    showText(screenName, message);
}

void ProfilePage::showText(const QString& screenName, const QString& text)
{
    // The name stays the page's subject, so Message and Warn still act on the
    // user that was asked for rather than on the one shown before.
    m_screenName = screenName.trimmed();
    m_title->setText(m_screenName);
    m_details->setText(text);
}
