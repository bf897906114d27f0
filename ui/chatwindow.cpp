/*
 * Builds one conversation view. It has a header with back, encryption, tools and info buttons, an
 * encryption bar, hidden send-status and search rows, the message list painted by
 * ChatWindowBubbleDelegate, a quote bar and the composer. Setters called from outside update
 * labels and flags, while user actions mostly leave as signals carrying the peer name. The
 * constructor builds the widgets before styling them, refreshing the subtitle, quote bar and
 * format mode, and adding shortcuts. Drafts are saved on close, on destruction and before the
 * local account changes.
 */
#include "ui/chatwindow.h"

#include "ui/buddyicon.h"
#include "ui/chatwindowbubbledelegate.h"
#include "ui/palette.h"
#include "ui/windowfit.h"

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The shared object name ties every header button to the headerAction rules of the window style
// sheet.
QToolButton* headerButton(const QString& glyph, const QString& toolTip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("headerAction"));
    button->setText(glyph);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QString windowStyleSheet()
{
    using namespace Palette;
    // Ten placeholders filled in parameter order. using namespace Palette lets the colour names
    // appear unqualified in the arg() call.
    return QStringLiteral(
               "QWidget#chatWindow{background:%1;color:%2;}"
               "QFrame#chatHeader{background:%3;border-bottom:1px solid %4;}"
               "QLabel#chatTitle{font-size:16px;font-weight:600;}"
               "QLabel#chatSubtitle{color:%5;font-size:11px;}"
               "QToolButton#headerAction{color:%6;font-size:18px;padding:4px;border:none;background:transparent;}"
               "QToolButton#headerAction:hover{background:%7;}"
               "QFrame#encryptionBar{background:%8;border-bottom:1px solid %4;}"
               "QLabel#encryptionText,QLabel#sendStatus{color:%5;font-size:11px;}"
               "QListWidget#messageList{background:%1;border:none;padding:8px;}"
               "QListWidget#messageList::item{background:transparent;}"
               "QFrame#formatBar,QFrame#composer{background:%9;}"
               "QToolButton#formatButton{background:%1;border:1px solid %4;border-radius:4px;"
               "padding:5px 9px;font-weight:600;}"
               "QToolButton#formatButton:checked{background:%3;color:%6;border-color:%6;}"
               "QPlainTextEdit#composerEdit{background:%1;border:1px solid %4;border-radius:4px;padding:7px;}"
               "QPlainTextEdit#composerEdit:focus{border-color:%6;}"
               "QPushButton#sendButton{background:%6;color:%10;border:none;border-radius:8px;"
               "font-weight:600;min-width:50px;min-height:50px;}")
        .arg(background, text, header, border, muted, accent, headerHover, encryptionBar, card, onAccent);
}

} // namespace

ChatWindow::ChatWindow(const QString& peer, QWidget* parent)
    : QWidget(parent)
    , m_peer(peer)
{
    setObjectName(QStringLiteral("chatWindow"));
    setAttribute(Qt::WA_StyledBackground, true);
    // The window title always uses the raw peer name; setPeerDisplayName changes only the header
    // label.
    setWindowTitle(tr("%1 - Orvel Dora").arg(peer));
    QFont font(Palette::fontFamily.toString());
    // Pixel size rather than point size keeps the text at 14 px whatever the screen's DPI setting.
    font.setPixelSize(14);
    setFont(font);
    WindowFit::applyPageOrWindowSize(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Header, body and composer are built before the steps below, which use their widgets.
    buildHeader();
    buildBody();
    buildComposer();
    applyStyle();
    refreshSubtitle();
    refreshQuoteBar();
    refreshFormatMode();
    addKeyboardShortcuts();
    setAcceptDrops(true);
}

ChatWindow::~ChatWindow()
{
    // The routing deletes the windows of an account that signs out.
    saveDraft();
}

namespace {

// The local files among what is dragged; other addresses are not files to send.
QStringList droppedFiles(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    // Non-file URLs such as web links are skipped, so a drag holding only those is refused in
    // dragEnterEvent.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

} // namespace

void ChatWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Accepting the proposed action here is what lets the drop be delivered to dropEvent.
    if (!droppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void ChatWindow::dropEvent(QDropEvent* event)
{
    const QStringList paths = droppedFiles(event->mimeData());
    if (paths.isEmpty())
        return;
    // Accepted before the signal, so the source sees a completed drop whatever the receiver does.
    event->acceptProposedAction();
    emit filesDropped(m_peer, paths);
}

void ChatWindow::addKeyboardShortcuts()
{
    // Window-wide, but only while this conversation is the page shown: hidden
    // pages of the main window do not take shortcuts.
    auto* find = new QShortcut(QKeySequence::Find, this);
    // The first press opens the search row; later presses only refocus the field and keep its
    // text.
    connect(find, &QShortcut::activated, this, [this] {
        if (m_searchRow->isHidden())
            toggleSearch();
        else
            m_search->setFocus(Qt::ShortcutFocusReason);
    });
    auto* leave = new QShortcut(this);
    // Ctrl+W and Escape share one shortcut, and the search field is checked first.
    leave->setKeys({QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::Key_Escape)});
    connect(leave, &QShortcut::activated, this, [this] {
        // Escape in the search field closes the search, not the conversation.
        if (m_search->hasFocus() && !m_searchRow->isHidden()) {
            toggleSearch();
            // Focus goes back to the composer so typing continues there after the search closes.
            m_composer->setFocus(Qt::ShortcutFocusReason);
            return;
        }
        onBack();
    });
    addMessageActions();
}

// The actions on one message, offered by its context menu and, while the list
// has the keyboard focus, by their keys on the current message.
void ChatWindow::addMessageActions()
{
    // Each action lives on the message list with WidgetShortcut context, so its key fires only
    // while the list has focus. Ctrl+C in the composer still copies text there. It acts on the
    // current item, not the one under the mouse. The returned actions are stored in members.
    auto add = [this](const QString& objectName, const QString& text, const QKeySequence& key,
                      void (ChatWindow::*act)(QListWidgetItem*)) {
        auto* action = new QAction(text, m_messages);
        action->setObjectName(objectName);
        action->setShortcut(key);
        action->setShortcutContext(Qt::WidgetShortcut);
        action->setShortcutVisibleInContextMenu(true);
        m_messages->addAction(action);
        connect(action, &QAction::triggered, this, [this, act] {
            if (QListWidgetItem* item = m_messages->currentItem())
                (this->*act)(item);
        });
        return action;
    };
    m_copyAction = add(QStringLiteral("copyMessage"), tr("Copy"), QKeySequence::Copy, &ChatWindow::copyRow);
    m_quoteAction = add(QStringLiteral("quoteMessage"), tr("Quote"), QKeySequence(Qt::CTRL | Qt::Key_R),
                        &ChatWindow::quoteRow);
    m_reactAction = add(QStringLiteral("reactToMessage"), tr("Send 👍 reaction"), QKeySequence(Qt::CTRL | Qt::Key_L),
                        &ChatWindow::reactToRow);
    m_bookmarkAction = add(QStringLiteral("bookmarkMessage"), tr("Bookmark message"),
                           QKeySequence(Qt::CTRL | Qt::Key_B), &ChatWindow::toggleBookmark);
    m_correctAction = add(QStringLiteral("correctMessage"), tr("Correct message"), QKeySequence(Qt::CTRL | Qt::Key_E),
                          &ChatWindow::correctRow);
}

void ChatWindow::buildHeader()
{
    auto* header = new QFrame(this);
    header->setObjectName(QStringLiteral("chatHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 8, 6, 8);
    row->setSpacing(5);

    auto* back = headerButton(QStringLiteral("←"), tr("Back"), header);
    auto* names = new QVBoxLayout;
    names->setContentsMargins(0, 0, 0, 0);
    names->setSpacing(0);
    m_title = new QLabel(m_peer, header);
    m_title->setObjectName(QStringLiteral("chatTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_subtitle = new QLabel(header);
    m_subtitle->setObjectName(QStringLiteral("chatSubtitle"));
    m_subtitle->setTextFormat(Qt::PlainText);
    names->addWidget(m_title);
    names->addWidget(m_subtitle);

    // Initials are the first two characters in capitals, for example "alice" gives "AL".
    // setPeerIcon replaces them with a picture.
    m_avatar = new QLabel(m_peer.left(2).toUpper(), header);
    m_avatar->setObjectName(QStringLiteral("chatAvatar"));
    m_avatar->setTextFormat(Qt::PlainText);
    m_avatar->setFixedSize(30, 30);
    m_avatar->setAlignment(Qt::AlignCenter);
    m_avatar->setStyleSheet(
        QStringLiteral("QLabel{background:%1;color:%2;border:1px solid %2;border-radius:15px;font-weight:700;}")
            .arg(Palette::avatarBackground, Palette::accent));

    m_verifiedBadge = new QLabel(tr("✓ Verified"), header);
    m_verifiedBadge->setObjectName(QStringLiteral("chatVerified"));
    m_verifiedBadge->setTextFormat(Qt::PlainText);
    m_verifiedBadge->setToolTip(tr("You have confirmed this person's encryption fingerprint"));
    m_verifiedBadge->setStyleSheet(QStringLiteral("QLabel{color:%1;font-size:11px;font-weight:600;}").arg(Palette::online));
    // Hidden until setPeerVerified(true).
    m_verifiedBadge->setVisible(false);

    auto* encryption = headerButton(QStringLiteral("◇"), tr("Encryption"), header);
    auto* tools = headerButton(QStringLiteral("⋮"), tr("Conversation tools"), header);
    auto* info = headerButton(QStringLiteral("i"), tr("Information"), header);

    row->addWidget(back);
    row->addLayout(names, 1);
    row->addWidget(m_verifiedBadge);
    row->addWidget(m_avatar);
    row->addWidget(encryption);
    row->addWidget(tools);
    row->addWidget(info);
    layout()->addWidget(header);

    connect(back, &QToolButton::clicked, this, &ChatWindow::onBack);
    connect(encryption, &QToolButton::clicked, this, [this] { emit encryptionToggleRequested(m_peer); });
    connect(tools, &QToolButton::clicked, this, &ChatWindow::showConversationMenu);
    connect(info, &QToolButton::clicked, this, [this] { emit profileRequested(m_peer); });
}

void ChatWindow::buildBody()
{
    auto* encryptionBar = new QFrame(this);
    encryptionBar->setObjectName(QStringLiteral("encryptionBar"));
    auto* encryptionRow = new QHBoxLayout(encryptionBar);
    encryptionRow->setContentsMargins(12, 7, 12, 7);
    encryptionRow->setSpacing(7);
    auto* glyph = new QLabel(QStringLiteral("◇"), encryptionBar);
    glyph->setStyleSheet(QStringLiteral("color:%1;").arg(Palette::muted));
    m_encryptionText = new QLabel(tr("Encryption: Off"), encryptionBar);
    m_encryptionText->setObjectName(QStringLiteral("encryptionText"));
    m_encryptionText->setTextFormat(Qt::PlainText);
    encryptionRow->addWidget(glyph);
    encryptionRow->addWidget(m_encryptionText, 1);
    layout()->addWidget(encryptionBar);

    m_sendStatusRow = new QWidget(this);
    auto* statusRow = new QHBoxLayout(m_sendStatusRow);
    statusRow->setContentsMargins(14, 5, 14, 5);
    m_sendStatus = new QLabel(m_sendStatusRow);
    m_sendStatus->setObjectName(QStringLiteral("sendStatus"));
    m_sendStatus->setTextFormat(Qt::PlainText);
    statusRow->addWidget(m_sendStatus);
    // Hidden until setSendStatus is given non-blank text.
    m_sendStatusRow->hide();
    layout()->addWidget(m_sendStatusRow);

    m_searchRow = new QWidget(this);
    auto* searchRow = new QHBoxLayout(m_searchRow);
    searchRow->setContentsMargins(8, 4, 8, 4);
    m_search = new QLineEdit(m_searchRow);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(tr("Search this conversation"));
    m_search->setAccessibleName(tr("Search this conversation"));
    m_search->setClearButtonEnabled(true);
    searchRow->addWidget(m_search);
    m_searchRow->hide();
    layout()->addWidget(m_searchRow);

    m_messages = new QListWidget(this);
    m_messages->setObjectName(QStringLiteral("messageList"));
    // Nothing can be selected, but the list still keeps a current item, which the message actions
    // use.
    m_messages->setSelectionMode(QAbstractItemView::NoSelection);
    // Reached with Tab or a click, so the message actions work from the keyboard.
    m_messages->setFocusPolicy(Qt::StrongFocus);
    m_messages->setAccessibleName(tr("Messages"));
    m_messages->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_messages->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_messages->setContextMenuPolicy(Qt::CustomContextMenu);
    // Bubble widths follow the window width, so rows are laid out again on resize.
    m_messages->setResizeMode(QListView::Adjust);
    // Every new row lays the whole list out again; in batches, a burst of
    // messages into a long conversation does not hold the GUI thread for it.
    m_messages->setLayoutMode(QListView::Batched);
    // Batched mode lays out 200 items per pass and lets events run between passes.
    m_messages->setBatchSize(200);
    m_messages->setItemDelegate(new ChatWindowBubbleDelegate(this, m_messages));
    layout()->addWidget(m_messages);
    // layout() is the QVBoxLayout the constructor created, so this cast holds.
    static_cast<QVBoxLayout*>(layout())->setStretchFactor(m_messages, 1);

    m_quoteBar = new QFrame(this);
    m_quoteBar->setObjectName(QStringLiteral("quoteBar"));
    m_quoteBar->setStyleSheet(QStringLiteral("QFrame#quoteBar{background:%1;}").arg(Palette::header));
    auto* quoteRow = new QHBoxLayout(m_quoteBar);
    quoteRow->setContentsMargins(12, 6, 8, 6);
    m_quoteLabel = new QLabel(m_quoteBar);
    m_quoteLabel->setObjectName(QStringLiteral("quoteLabel"));
    m_quoteLabel->setTextFormat(Qt::PlainText);
    m_quoteLabel->setWordWrap(true);
    m_quoteLabel->setStyleSheet(QStringLiteral("color:%1;font-size:11px;").arg(Palette::muted));
    auto* clearQuote = new QToolButton(m_quoteBar);
    clearQuote->setText(QStringLiteral("×"));
    clearQuote->setToolTip(tr("Cancel the reply"));
    clearQuote->setAccessibleName(tr("Cancel the reply"));
    clearQuote->setAutoRaise(true);
    quoteRow->addWidget(m_quoteLabel, 1);
    quoteRow->addWidget(clearQuote);
    layout()->addWidget(m_quoteBar);

    connect(m_search, &QLineEdit::textChanged, this, &ChatWindow::applySearch);
    connect(m_messages, &QListWidget::customContextMenuRequested, this, &ChatWindow::showMessageMenu);
    m_messages->viewport()->installEventFilter(this);
    // Mouse tracking makes the viewport report movement without a button held; those events go to
    // this object's event filter.
    m_messages->viewport()->setMouseTracking(true);
    // An empty string clears the quote.
    connect(clearQuote, &QToolButton::clicked, this, [this] { setQuote(QString()); });
}

void ChatWindow::applyStyle()
{
    setStyleSheet(windowStyleSheet());
}

void ChatWindow::setPeerIcon(const QImage& image)
{
    // A null image brings back the initials.
    if (image.isNull()) {
        m_avatar->setPixmap(QPixmap());
        m_avatar->setText(m_peer.left(2).toUpper());
        return;
    }
    // Sized from the avatar label and the device pixel ratio, so the round icon stays sharp on
    // high-DPI screens.
    m_avatar->setPixmap(BuddyIcon::round(image, m_peer, m_avatar->width(), devicePixelRatioF()));
}

void ChatWindow::setLocalScreenName(const QString& screenName)
{
    // The same name is a no-op, so the current draft is not saved and restored needlessly.
    if (screenName == m_localScreenName)
        return;
    // What was typed so far belongs to the account it was typed for.
    saveDraft();
    m_localScreenName = screenName;
    restoreAccountDraft();
}

void ChatWindow::setPeerDisplayName(const QString& displayName)
{
    // An empty display name falls back to the peer name.
    m_title->setText(displayName.isEmpty() ? m_peer : displayName);
}

void ChatWindow::setAutoSecure(bool enabled)
{
    m_autoSecure = enabled;
}

void ChatWindow::setSendWithoutEncryptionOffered(bool offered)
{
    m_offerPlainSend = offered;
}

void ChatWindow::setPeerOnline(std::optional<bool> online)
{
    m_peerOnline = online;
    refreshSubtitle();
}

void ChatWindow::setTypingStatus(int status)
{
    // Only status 2 counts as typing; any other value clears it.
    m_peerTyping = status == 2;
    refreshSubtitle();
}

void ChatWindow::refreshSubtitle()
{
    // Typing takes precedence over presence. An unknown presence (nullopt) shows an empty
    // subtitle.
    if (m_peerTyping)
        m_subtitle->setText(tr("Typing…"));
    else if (m_peerOnline)
        m_subtitle->setText(*m_peerOnline ? tr("Online") : tr("Offline"));
    else
        m_subtitle->clear();
}

void ChatWindow::setEncryptionState(const QString& text, bool encrypted, bool warning)
{
    // warning takes precedence over encrypted for the colour. An encrypted state with a warning
    // shows the error colour but keeps weight 600.
    const QLatin1StringView colour = warning ? Palette::error : encrypted ? Palette::accent : Palette::muted;
    m_encryptionText->setText(text);
    m_encryptionText->setStyleSheet(QStringLiteral("font-size:11px;color:%1;font-weight:%2;")
                                        .arg(colour)
                                        .arg(encrypted ? 600 : 400));
}

void ChatWindow::setPeerVerified(bool verified)
{
    m_peerVerified = verified;
    m_verifiedBadge->setVisible(verified);
}

void ChatWindow::setSendStatus(const QString& text)
{
    m_sendStatus->setText(text);
    // Whitespace-only text hides the row even though the label keeps it.
    m_sendStatusRow->setVisible(!text.trimmed().isEmpty());
}

void ChatWindow::toggleSearch()
{
    if (m_searchRow->isHidden()) {
        m_searchRow->show();
        m_search->setFocus();
        return;
    }
    m_searchRow->hide();
    m_search->clear();
    applySearch();
}

void ChatWindow::applySearch()
{
    const QString filter = m_search->text().trimmed();
    // Case-insensitive substring match on each item's TextRole. An empty filter shows every row.
    for (int row = 0; row < m_messages->count(); ++row) {
        QListWidgetItem* item = m_messages->item(row);
        item->setHidden(!filter.isEmpty()
                        && !item->data(TextRole).toString().contains(filter, Qt::CaseInsensitive));
    }
}

void ChatWindow::focusMessageInput()
{
    // Deferred to the next event loop pass, so focus and scrolling happen after pending show and
    // layout work.
    QTimer::singleShot(0, this, [this] {
        m_composer->setFocus();
        m_composer->moveCursor(QTextCursor::End);
        m_messages->scrollToBottom();
    });
}

void ChatWindow::onBack()
{
    // Inside another widget, such as the main window's pages, the window stops the typing notice
    // and reports closed itself. On its own as a top-level window it calls close(), whose
    // closeEvent does the same and also saves the draft.
    if (parentWidget()) {
        emit typingRequested(m_peer, 0);
        emit closed(m_peer);
    } else {
        close();
    }
}

bool ChatWindow::isViewed() const
{
    // All three must hold: the widget is shown, its top-level window is not minimised, and that
    // window is active.
    const QWidget* top = window();
    return isVisible() && !top->isMinimized() && isActiveWindow();
}

void ChatWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A conversation shown while its window is already active counts as viewed at once.
    if (isViewed())
        emit viewed(m_peer);
}

void ChatWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if ((event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowStateChange) && isViewed())
        emit viewed(m_peer);
}

// A conversation inside the main window hears of that window's activation as
// WindowActivate, which never reaches changeEvent; a window on its own hears
// ActivationChange there.
bool ChatWindow::event(QEvent* event)
{
    // The base handler runs first and its result is returned unchanged; the check only adds the
    // viewed signal.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::WindowActivate && isViewed())
        emit viewed(m_peer);
    return handled;
}

void ChatWindow::closeEvent(QCloseEvent* event)
{
    // The draft is saved first, then the typing notice is stopped and closed is emitted, before
    // the base handler accepts the close.
    saveDraft();
    emit typingRequested(m_peer, 0);
    emit closed(m_peer);
    QWidget::closeEvent(event);
}

#include "moc_chatwindow.cpp"
