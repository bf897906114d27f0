/*
 * Builds the page for one joined room: a header with back, secure, invite and leave buttons, a row
 * showing the people present, the security state, the connection status and a Rejoin button that
 * starts hidden, the message list and a composer. Every user action only emits a signal carrying
 * the current room's cookie. The owner feeds the page through setConnected, setSecurity,
 * setRejoinOffered, addMessage, addSystem and the participant methods. Each message becomes a list
 * row holding a QTextBrowser bubble, sized to fit its text, with a seal label under it when there
 * is one. viewed is emitted on show and on window activation or state changes, but only while
 * isViewed holds.
 */
#include "ui/roomchatpage.h"

#include "oscar/basichtml.h"
#include "oscar/safetextdocument.h"
#include "ui/palette.h"
#include "ui/timetext.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBrowser>
#include <QTimer>
#include <QtMath>
#include <QVBoxLayout>

namespace {

// Bubble width limit in pixels, frame included; text longer than this wraps inside the bubble.
constexpr int kBubbleMaximumWidth = 320;
// Margin inside each bubble's document, between its border and its text.
constexpr int kBubblePadding = 6;

QString pageStyleSheet()
{
    // The arg call fills %1 to %6 by number, not by order of appearance: background, text, font
    // family, border, muted and card. So %6 (card) is used before %4 (border) in the text.
    return QStringLiteral(
               "RoomChatPage{background:%1;color:%2;font-family:'%3';}"
               "QLabel{color:%2;}"
               "QListWidget#roomMessages,QPlainTextEdit#roomComposer{background:%6;border:1px solid %4;}"
               "QListWidget#roomMessages::item{background:transparent;}"
               "QPushButton{padding:6px;}"
               "QLabel#roomTitle{font-weight:700;font-size:16px;}"
               "QLabel#roomParticipants,QLabel#roomStatus{color:%5;font-size:11px;}"
               "QLabel#roomSystemLine{color:%5;}")
        .arg(Palette::background, Palette::text, Palette::fontFamily, Palette::border, Palette::muted, Palette::card);
}

} // namespace

RoomChatPage::RoomChatPage(const AimChatRoom& room, QWidget* parent)
    : QWidget(parent)
    , m_room(room)
{
    setObjectName(QStringLiteral("roomChatPage"));
    // Without this attribute a plain QWidget subclass does not paint the background rule from its
    // style sheet.
    setAttribute(Qt::WA_StyledBackground, true);
    // A style sheet font stays on the page itself; a widget font reaches every child.
    QFont pageFont = font();
    pageFont.setFamily(Palette::fontFamily.toString());
    setFont(pageFont);
    setStyleSheet(pageStyleSheet());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 6, 8, 6);

    auto* top = new QHBoxLayout;
    auto* back = new QPushButton(QStringLiteral("←"), this);
    back->setFixedWidth(38);
    back->setToolTip(tr("Back to the rooms"));
    back->setAccessibleName(tr("Back to the rooms"));
    m_title = new QLabel(room.name, this);
    m_title->setObjectName(QStringLiteral("roomTitle"));
    m_title->setTextFormat(Qt::PlainText);
    auto* secure = new QPushButton(tr("◇ Secure"), this);
    secure->setToolTip(tr("Make this a Secure Room"));
    auto* invite = new QPushButton(tr("Invite"), this);
    auto* leave = new QPushButton(tr("Leave"), this);
    top->addWidget(back);
    top->addWidget(m_title, 1);
    top->addWidget(secure);
    top->addWidget(invite);
    top->addWidget(leave);
    column->addLayout(top);

    auto* info = new QHBoxLayout;
    // Starts at the zero plural form, the same text refreshParticipantsLine shows when nobody is
    // listed.
    m_participantsLine = new QLabel(tr("%n people", nullptr, 0), this);
    m_participantsLine->setObjectName(QStringLiteral("roomParticipants"));
    m_participantsLine->setTextFormat(Qt::PlainText);
    m_status = new QLabel(tr("Connecting…"), this);
    m_status->setObjectName(QStringLiteral("roomStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_securityLine = new QLabel(this);
    m_securityLine->setObjectName(QStringLiteral("roomSecurity"));
    m_securityLine->setTextFormat(Qt::PlainText);
    info->addWidget(m_participantsLine);
    info->addStretch();
    info->addWidget(m_securityLine);
    info->addWidget(m_status);
    m_rejoinButton = new QPushButton(tr("Rejoin"), this);
    m_rejoinButton->setObjectName(QStringLiteral("roomRejoin"));
    m_rejoinButton->setToolTip(tr("Join this room again"));
    // Stays hidden until setRejoinOffered(true) is called.
    m_rejoinButton->hide();
    info->addWidget(m_rejoinButton);
    column->addLayout(info);

    m_messages = new QListWidget(this);
    m_messages->setObjectName(QStringLiteral("roomMessages"));
    m_messages->setSelectionMode(QAbstractItemView::NoSelection);
    m_messages->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(m_messages, 1);

    auto* composerRow = new QHBoxLayout;
    m_composer = new QPlainTextEdit(this);
    m_composer->setObjectName(QStringLiteral("roomComposer"));
    m_composer->setPlaceholderText(tr("Message the room…"));
    m_composer->setAccessibleName(tr("Message the room"));
    m_composer->setMaximumHeight(70);
    // Enter sends, so Tab can move on instead of being typed.
    m_composer->setTabChangesFocus(true);
    // Routes the composer's key presses through eventFilter first, so Enter can send before the
    // editor inserts a newline.
    m_composer->installEventFilter(this);
    m_sendButton = new QPushButton(tr("Send"), this);
    m_sendButton->setMinimumHeight(50);
    composerRow->addWidget(m_composer, 1);
    composerRow->addWidget(m_sendButton);
    column->addLayout(composerRow);

    // Fills the security line at once, so it is never blank before the owner sets a state.
    setSecurity(NotSecure);

    connect(back, &QPushButton::clicked, this, &RoomChatPage::backRequested);
    // The lambdas read m_room when clicked, so after setRoom they carry the new cookie.
    connect(secure, &QPushButton::clicked, this, [this] { emit secureRequested(m_room.cookie); });
    connect(invite, &QPushButton::clicked, this, [this] { emit inviteRequested(m_room.cookie); });
    connect(leave, &QPushButton::clicked, this, [this] { emit leaveRequested(m_room.cookie); });
    connect(m_sendButton, &QPushButton::clicked, this, &RoomChatPage::sendComposerText);
    connect(m_rejoinButton, &QPushButton::clicked, this, [this] { emit rejoinRequested(m_room.cookie); });

    // Leaving the page, as the back button does; only while the page is shown.
    auto* backKeys = new QShortcut(this);
    // Ctrl+W and Escape both act as the back button.
    backKeys->setKeys({QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::Key_Escape)});
    connect(backKeys, &QShortcut::activated, this, &RoomChatPage::backRequested);
}

bool RoomChatPage::isViewed() const
{
    // All three must hold. A page behind another in a stack is not visible, and a page in a
    // minimised or inactive window does not count as read.
    return isVisible() && !window()->isMinimized() && isActiveWindow();
}

void RoomChatPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Showing the page inside an inactive window emits nothing here; the later activation event
    // emits it instead.
    if (isViewed())
        emit viewed(m_room.cookie);
}

bool RoomChatPage::event(QEvent* event)
{
    // The base class handles every event first and its result is returned unchanged, so the check
    // below never consumes an event.
    const bool handled = QWidget::event(event);
    // A page inside the main window hears of its window's activation as
    // WindowActivate; a page on its own as ActivationChange.
    const QEvent::Type type = event->type();
    // WindowStateChange covers restoring from minimised. Receivers may get viewed more than once
    // for the same stretch of viewing.
    if ((type == QEvent::WindowActivate || type == QEvent::ActivationChange || type == QEvent::WindowStateChange)
        && isViewed())
        emit viewed(m_room.cookie);
    return handled;
}

bool RoomChatPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_composer && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Return is the main key and Enter the keypad key. Shift with either falls through to the
        // editor, which inserts a newline.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && !(key->modifiers() & Qt::ShiftModifier)) {
            // Consumed even when nothing is sent, so an empty composer stays empty.
            sendComposerText();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RoomChatPage::sendComposerText()
{
    // Text that is only whitespace is not sent, and the text is sent without leading or trailing
    // whitespace. For example, "  hi \n" is sent as "hi".
    const QString text = m_composer->toPlainText().trimmed();
    if (text.isEmpty())
        return;
    emit sendRequested(m_room.cookie, text);
    // The composer is cleared only after a send; text that was only whitespace stays in it.
    m_composer->clear();
}

void RoomChatPage::setConnected(bool connected, const QString& text)
{
    // A non-empty caller text replaces the default words "Connected" or "Disconnected".
    m_status->setText(!text.isEmpty() ? text
                                      : connected ? tr("Connected")
                                                  : tr("Disconnected"));
    // The composer can only be typed in while connected.
    m_composer->setEnabled(connected);
}

void RoomChatPage::setRejoinOffered(bool offered)
{
    m_rejoinButton->setVisible(offered);
}

bool RoomChatPage::rejoinOffered() const
{
    // Uses isHidden rather than isVisible, so it reports the offered state even while the page
    // itself is not on screen.
    return !m_rejoinButton->isHidden();
}

void RoomChatPage::setRoom(const AimChatRoom& room)
{
    // Only the record and the title change; the messages and participants already shown stay.
    m_room = room;
    m_title->setText(room.name);
}

void RoomChatPage::setSecurity(Security security)
{
    m_security = security;
    QString text;
    // Muted is the colour for NotSecure; the other two cases override it.
    QLatin1StringView colour = Palette::muted;
    switch (security) {
    case NotSecure:
        text = tr("Not encrypted");
        break;
    case Secure:
        text = tr("🔒 Secure Room");
        colour = Palette::accent;
        break;
    case PassphraseUnavailable:
        text = tr("⚠ Secure Room passphrase unavailable — sending paused");
        colour = Palette::error;
        break;
    }
    m_securityLine->setText(text);
    // The colour is set on the label itself, so it changes with each state.
    m_securityLine->setStyleSheet(QStringLiteral("QLabel{color:%1;font-size:11px;font-weight:600;}").arg(colour));
}

namespace {

// The mark under a room bubble; empty for plain lines of a room without a passphrase.
QLabel* sealLabel(RoomChatPage::Seal seal, QWidget* parent)
{
    // The mark is plain text in a separate label, so nothing in a message can draw a seal.
    QString text;
    QLatin1StringView colour = Palette::muted;
    switch (seal) {
    case RoomChatPage::NoSeal:
        // No label at all, so addMessage lays out the bubble alone.
        return nullptr;
    case RoomChatPage::Sealed:
        text = RoomChatPage::tr("🔒 Encrypted");
        colour = Palette::accent;
        break;
    case RoomChatPage::NotSealed:
        text = RoomChatPage::tr("⚠ Not encrypted");
        colour = Palette::error;
        break;
    case RoomChatPage::Unopened:
        text = RoomChatPage::tr("Sealed, not opened");
        colour = Palette::error;
        break;
    }
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("roomSeal"));
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("QLabel{color:%1;font-size:10px;}").arg(colour));
    return label;
}

} // namespace

void RoomChatPage::addMessage(const QString& sender, const QString& text, bool outgoing, Seal seal,
                              const QDateTime& time)
{
    // The first message on the page gets no day line. A line is added only when a later message's
    // date differs from the previous one. For example, lines at 23:59 and then 00:01 get the new
    // day's line between them; an older date also gets one.
    if (m_lastMessageDay.isValid() && m_lastMessageDay != time.date())
        addSystem(TimeText::day(time.date()));
    m_lastMessageDay = time.date();

    auto* item = new QListWidgetItem;
    // No flags: rows cannot be selected, focused or edited.
    item->setFlags(Qt::NoItemFlags);
    // The seal is stored as an int under SealRole, so it can be read back from each row.
    item->setData(SealRole, int(seal));

    // The row widget has no parent yet; setItemWidget below places it in the list.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 3, 4, 3);

    // A browser view over a document that fetches nothing: text and links can
    // be selected, and nothing a sender writes makes the page read a file.
    auto* bubble = new QTextBrowser(row);
    bubble->setObjectName(QStringLiteral("roomBubble"));
    // Parented to the bubble, so the document is deleted with it.
    auto* document = new SafeTextDocument(bubble);
    document->setDocumentMargin(kBubblePadding);
    bubble->setDocument(document);
    // Row widgets join the list later, where no font is passed down any more.
    bubble->setFont(font());
    document->setDefaultFont(font());
    // Clicking a link does not navigate the bubble; anchorClicked carries the URL out as
    // linkActivated.
    bubble->setOpenLinks(false);
    bubble->setOpenExternalLinks(false);
    bubble->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    connect(bubble, &QTextBrowser::anchorClicked, this, &RoomChatPage::linkActivated);
    bubble->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    bubble->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    bubble->setStyleSheet(QStringLiteral("QTextBrowser{background:%1;border:1px solid %2;border-radius:6px;}")
                              .arg(Palette::card, Palette::border));
    // The sender is escaped and the body sanitised; the time is the program's own.
    bubble->setHtml(QStringLiteral("<b>%1</b><br>%2<br><span style='font-size:10px;color:%3'>%4</span>")
                        .arg(sender.toHtmlEscaped(), BasicHtml::messageHtml(text), Palette::muted,
                             TimeText::clock(time)));

    // The bubble and, under it, the seal mark, which no text of the line can draw.
    QLabel* mark = sealLabel(seal, row);
    // The column exists only when there is a mark; addBubble captures it by reference and picks
    // between the column and the bare bubble.
    QVBoxLayout* column = nullptr;
    if (mark) {
        column = new QVBoxLayout;
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(1);
        mark->setFont(font());
        column->addWidget(bubble);
        // The mark sits on the same side as its bubble.
        column->addWidget(mark, 0, outgoing ? Qt::AlignRight : Qt::AlignLeft);
    }
    const auto addBubble = [&] {
        if (mark)
            layout->addLayout(column);
        else
            layout->addWidget(bubble);
    };
    // A stretch before the bubble pushes outgoing lines to the right; a stretch after keeps
    // incoming lines on the left.
    if (outgoing) {
        layout->addStretch();
        addBubble();
    } else {
        addBubble();
        layout->addStretch();
    }

    // The bubble takes the width of its longest line, up to the limit, wraps
    // there and is exactly as tall as its text.
    bubble->ensurePolished();
    const int frame = bubble->frameWidth();
    // A text width of -1 turns wrapping off, so idealWidth reports the longest unwrapped line.
    document->setTextWidth(-1);
    // Example with a 1-pixel frame: an idealWidth of 150.3 gives 151 + 2 = 153 pixels. An
    // idealWidth of 500 is capped at 320, and the text then wraps at 318.
    const int width = qMin(qCeil(document->idealWidth()) + 2 * frame, kBubbleMaximumWidth);
    document->setTextWidth(width - 2 * frame);
    // The height is measured after wrapping at the chosen width, plus the top and bottom frame.
    const int height = qCeil(document->size().height()) + 2 * frame;
    bubble->setFixedSize(width, height);

    // The mark's own height plus the 1-pixel spacing above it; 0 when there is no mark.
    const int markHeight = mark ? mark->sizeHint().height() + column->spacing() : 0;
    // A width of 0 leaves the width to the list. The extra 12 covers the row's 3-pixel top and
    // bottom margins with room to spare.
    item->setSizeHint(QSize(0, height + markHeight + 12));
    m_messages->addItem(item);
    m_messages->setItemWidget(item, row);
    // The scroll runs after the new row has been added and laid out.
    scrollToBottomLater();
}

void RoomChatPage::addSystem(const QString& text)
{
    auto* item = new QListWidgetItem(text);
    item->setFlags(Qt::NoItemFlags);
    item->setTextAlignment(Qt::AlignCenter);
    item->setForeground(QColor(Palette::muted));
    m_messages->addItem(item);
    // Plain text rows scroll at once, unlike bubble rows.
    m_messages->scrollToBottom();
}

bool RoomChatPage::containsParticipant(const QString& name) const
{
    // Names that differ only in case, like "Bob" and "bob", count as one person.
    return m_participants.contains(name, Qt::CaseInsensitive);
}

void RoomChatPage::setParticipants(const QList<QString>& names)
{
    // The list is replaced whole. Duplicates in names are dropped, and the first spelling of each
    // is kept.
    m_participants.clear();
    for (const QString& name : names) {
        if (!containsParticipant(name))
            m_participants.append(name);
    }
    refreshParticipantsLine();
}

void RoomChatPage::addParticipants(const QList<QString>& names)
{
    for (const QString& name : names) {
        if (!containsParticipant(name))
            m_participants.append(name);
    }
    refreshParticipantsLine();
    // The joined line names every name passed, including any already listed.
    addSystem(tr("%1 joined").arg(QStringList(names).join(QStringLiteral(", "))));
}

void RoomChatPage::removeParticipants(const QList<QString>& names)
{
    // Every present name matching a passed name, in any case, is removed.
    m_participants.removeIf([&names](const QString& present) {
        return names.contains(present, Qt::CaseInsensitive);
    });
    refreshParticipantsLine();
    // The left line names every name passed, even ones that were not listed.
    addSystem(tr("%1 left").arg(QStringList(names).join(QStringLiteral(", "))));
}

void RoomChatPage::refreshParticipantsLine()
{
    // Nobody is listed while the room's connection is gone.
    m_participantsLine->setText(m_participants.isEmpty()
                                    ? tr("%n people", nullptr, 0)
                                    : tr("%n people • %1", nullptr, int(m_participants.size()))
                                          .arg(m_participants.join(QStringLiteral(", "))));
}

void RoomChatPage::scrollToBottomLater()
{
    // A zero timer runs on the next turn of the event loop. With m_messages as context, the call
    // is dropped if the list is destroyed first.
    QTimer::singleShot(0, m_messages, &QListWidget::scrollToBottom);
}

#include "moc_roomchatpage.cpp"
