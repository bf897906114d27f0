/*
 * Builds a read-only page of three headed sections (account, client, this client) inside a scroll
 * area, and lets callers overwrite single values afterwards. The constructor creates every value
 * label once and keeps pointers only to the rows that change. Each setter just replaces the text
 * of its label. Empty or negative inputs fall back to placeholder text instead of leaving a row
 * blank.
 */
#include "ui/infopage.h"
#include "ui/palette.h"

#include "buildconfig.h"

#include <QFormLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The caller adds the heading to the column just above the form it titles, and the column's widget
// takes ownership of it.
QLabel* section(const QString& title)
{
    auto* label = new QLabel(title);
    label->setStyleSheet(QStringLiteral("font-weight:700;color:%1;font-size:11px;margin-top:8px;").arg(Palette::muted));
    return label;
}

// Adds a row and returns its value label; object names let the value be found by row.
QLabel* addRow(QFormLayout* form, const QString& name, const QString& value, const QString& objectName)
{
    auto* label = new QLabel(value);
    label->setObjectName(objectName);
    // Plain text, so a screen name or status message that contains markup characters is shown
    // literally and not rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    // Long values (capability texts, connection stages) wrap instead of pushing
    // the page into sideways scrolling.
    label->setWordWrap(true);
    form->addRow(new QLabel(name), label);
    return label;
}

} // namespace

InfoPage::InfoPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("infoPage"));
    // The broad QWidget rule would also paint the page background behind every label; the QLabel
    // rule makes labels transparent so they sit on the page colour.
    setStyleSheet(QStringLiteral("QWidget{background:%1;color:%2;font-family:'%3';font-size:13px;} "
                                 "QLabel{background:transparent;}")
                      .arg(Palette::background, Palette::text, Palette::fontFamily));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 12, 18, 12);
    auto* scroll = new QScrollArea;
    // The content widget is resized to the viewport, so word-wrapped values wrap at the visible
    // width.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);

    column->addWidget(section(tr("ACCOUNT")));
    auto* account = new QFormLayout;
    // These starting values match what the setters produce for the signed-out case. For example,
    // setAccount("") shows "Not signed in", setStatus with an empty message shows "—", and
    // setConnection("Disconnected", false) gives the same "Disconnected • Disconnected".
    m_screenName = addRow(account, tr("Screen Name"), tr("Not signed in"), QStringLiteral("screenNameValue"));
    m_status = addRow(account, tr("Status"), tr("Offline"), QStringLiteral("statusValue"));
    m_statusMessage = addRow(account, tr("Status Message"), QStringLiteral("—"), QStringLiteral("statusMessageValue"));
    m_buddies = addRow(account, tr("Buddies"), QStringLiteral("0"), QStringLiteral("buddiesValue"));
    m_onlineBuddies = addRow(account, tr("Online Buddies"), QStringLiteral("0"), QStringLiteral("onlineBuddiesValue"));
    m_storedMessages = addRow(account, tr("Stored Messages"), QStringLiteral("0"), QStringLiteral("storedMessagesValue"));
    column->addLayout(account);

    column->addWidget(section(tr("CLIENT")));
    auto* client = new QFormLayout;
    // Rows whose label pointer is not kept stay fixed for the life of the page.
    addRow(client, tr("App"), tr("Orvel Dora"), QStringLiteral("appValue"));
    addRow(client, tr("Edition"), tr("Desktop"), QStringLiteral("editionValue"));
    m_version = addRow(client, tr("Version"), QStringLiteral(ORVEL_APPLICATION_VERSION), QStringLiteral("versionValue"));
    addRow(client, tr("Protocol"), tr("Native OSCAR"), QStringLiteral("protocolValue"));
    m_connection = addRow(client, tr("Connection"), tr("Disconnected • Disconnected"),
                          QStringLiteral("connectionValue"));
    column->addLayout(client);

    column->addWidget(section(tr("THIS CLIENT")));
    auto* capabilities = new QFormLayout;
    addRow(capabilities, tr("Advertised capabilities"), QStringLiteral("10"), QStringLiteral("capabilitiesValue"));
    addRow(capabilities, tr("Buddy icons"), tr("BART enabled"), QStringLiteral("buddyIconsValue"));
    addRow(capabilities, tr("Encryption"), tr("OCENC2 forward-secret client-to-client IM"),
           QStringLiteral("encryptionValue"));
    addRow(capabilities, tr("Rooms"), tr("Native AIM ChatNav / Dora"), QStringLiteral("roomsValue"));
    column->addLayout(capabilities);
    // The stretch keeps the sections packed at the top when the page is taller than its content.
    column->addStretch();

    scroll->setWidget(content);
    outer->addWidget(scroll);
}

void InfoPage::setAccount(const QString& screenName)
{
    m_screenName->setText(screenName.isEmpty() ? tr("Not signed in") : screenName);
}

void InfoPage::setStatus(const QString& status, const QString& message)
{
    m_status->setText(status);
    m_statusMessage->setText(message.isEmpty() ? QStringLiteral("—") : message);
}

void InfoPage::setBuddyCounts(int buddies, int online)
{
    m_buddies->setText(QString::number(buddies));
    // A negative count is the sentinel for no session. For example, setBuddyCounts(12, -1) shows
    // "12" and "Unknown while offline", while an online count of 0 shows "0".
    m_onlineBuddies->setText(online < 0 ? tr("Unknown while offline") : QString::number(online));
}

void InfoPage::setStoredMessages(int count)
{
    m_storedMessages->setText(QString::number(count));
}

void InfoPage::setConnection(const QString& stage, bool connected)
{
    // The stage is substituted after the connected/disconnected prefix is chosen. For example,
    // ("Handshake", true) gives "Connected • Handshake".
    m_connection->setText((connected ? tr("Connected • %1") : tr("Disconnected • %1")).arg(stage));
}
