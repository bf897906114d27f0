/*
 * Builds the Home page: three counter cards in a row above a connection card with a status line
 * and a reconnect button, all styled from Palette. The constructor creates the value labels and
 * hands them to card(), which places each under its heading and shows 0 until setStats replaces
 * it; setConnection fills the status line. A click on the button is forwarded as
 * reconnectRequested, so whoever owns the page does the reconnecting.
 */
#include "ui/dashboardpage.h"
#include "ui/palette.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Shared by the counter cards and the connection card so they look alike; having no selector, it
// reaches each card's child widgets too, which is why they set border:none.
const QString cardStyle =
    QStringLiteral("background:%1;border:1px solid %2;border-radius:8px;").arg(Palette::card, Palette::border);

QWidget* card(const QString& title, QLabel* valueLabel)
{
    auto* box = new QWidget;
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(cardStyle);
    auto* column = new QVBoxLayout(box);
    auto* heading = new QLabel(title);
    heading->setStyleSheet(QStringLiteral("color:%1;border:none;").arg(Palette::muted));
    heading->setAlignment(Qt::AlignCenter);
    valueLabel->setText(QStringLiteral("0"));
    valueLabel->setStyleSheet(QStringLiteral("font-size:24px;font-weight:700;color:%1;border:none;").arg(Palette::text));
    valueLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    column->addWidget(valueLabel);
    return box;
}

} // namespace

DashboardPage::DashboardPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("dashboardPage"));
    // The QWidget selector sets background, font and text colour for the page and every
    // descendant; the cards' own sheets then override the background.
    setStyleSheet(QStringLiteral("QWidget{background:%1;font-family:'%2';color:%3;}")
                      .arg(Palette::background, Palette::fontFamily, Palette::text));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);

    m_online = new QLabel;
    m_unread = new QLabel;
    m_rooms = new QLabel;
    auto* grid = new QGridLayout;
    grid->addWidget(card(tr("Online"), m_online), 0, 0);
    grid->addWidget(card(tr("Unread"), m_unread), 0, 1);
    grid->addWidget(card(tr("Rooms"), m_rooms), 0, 2);
    column->addLayout(grid);

    auto* connectionCard = new QWidget;
    connectionCard->setAttribute(Qt::WA_StyledBackground);
    connectionCard->setStyleSheet(cardStyle);
    auto* cardColumn = new QVBoxLayout(connectionCard);
    auto* heading = new QLabel(tr("Connection"));
    heading->setStyleSheet(QStringLiteral("font-weight:700;border:none;"));
    m_connection = new QLabel(tr("Disconnected"));
    m_connection->setObjectName(QStringLiteral("connectionStatus"));
    // Plain text shows the quality and stage strings as given, without reading markup in them.
    m_connection->setTextFormat(Qt::PlainText);
    m_connection->setWordWrap(true);
    m_connection->setStyleSheet(QStringLiteral("border:none;color:%1;").arg(Palette::muted));
    auto* reconnect = new QPushButton(tr("Reconnect Now"));
    // Inside the card every widget would take the card's border otherwise.
    reconnect->setStyleSheet(QStringLiteral("QPushButton{border:1px solid %1;border-radius:4px;padding:7px;}"
                                            "QPushButton:hover{background:%2;}")
                                 .arg(Palette::border, Palette::hover));
    connect(reconnect, &QPushButton::clicked, this, &DashboardPage::reconnectRequested);
    cardColumn->addWidget(heading);
    cardColumn->addWidget(m_connection);
    cardColumn->addWidget(reconnect);
    column->addWidget(connectionCard);
    column->addStretch();
}

void DashboardPage::setStats(int online, int unread, int rooms)
{
    // Unknown while offline: a figure would be the last session's.
    m_online->setText(online < 0 ? QStringLiteral("—") : QString::number(online));
    m_online->setToolTip(online < 0 ? tr("Unknown while offline") : QString());
    m_unread->setText(QString::number(unread));
    m_rooms->setText(QString::number(rooms));
}

void DashboardPage::setConnection(const QString& quality, const QString& stage, int reconnects)
{
    // Example: quality Good, stage Connected and 2 reconnects give "Good • Connected" on one line
    // and "Reconnects: 2" on the next.
    m_connection->setText(tr("%1 • %2\nReconnects: %3").arg(quality, stage, QString::number(reconnects)));
}
