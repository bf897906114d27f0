// Message rows: building them, stored history, reactions, corrections,
// bookmarks, the message and conversation menus and the shared summary.
#include "ui/chatwindow.h"

#include "extensions/orvelextensioncodec.h"
#include "storage/chathistory.h"
#include "oscar/basichtml.h"
#include "ui/palette.h"
#include "ui/timetext.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QInputDialog>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTimer>

namespace {

// loadStoredHistory asks ChatHistory for at most this many entries when it fills the window.
constexpr int kStoredHistoryLimit = 2000;
// Corrected text is cut to this many characters before the correction is requested.
constexpr int kCorrectionLimit = 4000;

// Wraps the text, passed through BasicHtml::messageHtml, and a time line into bubble markup. %3 is
// filled with an empty string, so the time div follows the text directly. showSendState passes the
// error colour for a message that was not sent; every other caller keeps the muted default.
QString bubbleHtml(const QString& text, const QString& timeText, QLatin1StringView timeColour = Palette::muted)
{
    return QStringLiteral("<div style='color:%1;'>%2</div>%3<div style='font-size:10px;color:%4;margin-top:3px;'>%5</div>")
        .arg(Palette::text, BasicHtml::messageHtml(text), QString(), timeColour, timeText);
}

} // namespace

QString ChatWindow::senderOf(bool outgoing) const
{
    return outgoing ? m_localScreenName : m_peer;
}

// Adds the row, stores it in history and returns the id computed for it. The caller can then match
// receipts, reactions or corrections to this row.
QString ChatWindow::appendIncoming(const QString& text, Seal seal)
{
    QListWidgetItem* item = addRow(text, text, false, QDateTime::currentDateTime(), true, seal);
    scrollToBottomNowAndLater();
    return item->data(MessageIdRole).toString();
}

void ChatWindow::appendOutgoing(const QString& text)
{
    appendMessage(text, true, QDateTime::currentDateTime(), true);
}

void ChatWindow::appendMessage(const QString& text, bool outgoing, const QDateTime& time, bool store)
{
    addRow(text, text, outgoing, time, store);
    scrollToBottomNowAndLater();
}

// Every row goes through here. The message id is derived from sender, recipient and idText, and
// the history key from time, direction and shown text. Ids are not checked for uniqueness, so
// every lookup by id searches from the newest row and takes the first match.
QListWidgetItem* ChatWindow::addRow(const QString& shownText, const QString& idText, bool outgoing,
                                    const QDateTime& time, bool store, Seal seal, bool bookmarked)
{
    const QString sender = senderOf(outgoing);
    const QString recipient = outgoing ? m_peer : m_localScreenName;

    auto* item = new QListWidgetItem;
    // Enabled, so the keyboard can move to it, but never selected: the
    // bubble delegate marks the current message itself.
    item->setFlags(Qt::ItemIsEnabled);
    item->setData(TextRole, shownText);
    item->setData(OutgoingRole, outgoing);
    item->setData(MessageIdRole, OrvelExtensionCodec::messageId(sender, recipient, idText));
    item->setData(BookmarkedRole, bookmarked);
    item->setData(HistoryKeyRole, ChatHistory::bookmarkKey(time, outgoing, shownText));
    item->setData(ReactionRole, QString());
    const QString timeText = TimeText::clock(time);
    const QString html = bubbleHtml(shownText, timeText);
    item->setData(BubbleHtmlRole, html);
    // Links need the rich layout, which knows where each one is.
    item->setData(PlainBubbleRole, !BasicHtml::looksLikeHtml(shownText) && !BasicHtml::hasLink(html));
    item->setData(TimeTextRole, timeText);
    // TimeTextRole gains send-state and receipt suffixes, while ClockTextRole keeps the bare
    // clock. Each suffix is therefore rebuilt from the clock instead of being appended to an
    // earlier one.
    item->setData(ClockTextRole, timeText);
    item->setData(ReceiptRole, int(NoReceipt));
    item->setData(SealRole, int(seal));
    item->setData(SendStateRole, int(Sent));
    // Ticket 0 marks a row with no tracked send; rowWithTicket and ticketsIn skip it.
    item->setData(TicketRole, quint64(0));
    item->setData(TimeRole, time);
    item->setData(InHistoryRole, store);
    // Must run before addItem, because dayHeaderFor compares against the rows already in the list.
    // Run afterwards, the new row would match its own day and never get a header.
    item->setData(DayHeaderRole, dayHeaderFor(time.date()));
    m_messages->addItem(item);

    if (store)
        storeInHistory(shownText, outgoing, time, seal);
    return item;
}

// Skips rows without a valid time. Example: if the newest timed row is on the 3rd, a message on
// the 4th gets the header for the 4th, and the next message on the 4th gets an empty string. An
// empty list always yields a header.
QString ChatWindow::dayHeaderFor(const QDate& day) const
{
    // Rows are added in time order; the newest row with a time says which day
    // the conversation has reached.
    for (int row = m_messages->count() - 1; row >= 0; --row) {
        const QDateTime previous = m_messages->item(row)->data(TimeRole).toDateTime();
        if (previous.isValid())
            return previous.date() == day ? QString() : TimeText::day(day);
    }
    return TimeText::day(day);
}

// Does nothing in a window with no local screen name. The history path is cached together with the
// account generation it was found under, so a generation change forces a fresh lookup. SealUnknown
// leaves entry.sealed unset.
void ChatWindow::storeInHistory(const QString& shownText, bool outgoing, const QDateTime& time, Seal seal)
{
    if (m_localScreenName.isEmpty())
        return;
    ChatHistoryEntry entry;
    entry.timestamp = time;
    entry.peer = m_peer;
    entry.sender = senderOf(outgoing);
    entry.text = shownText;
    entry.outgoing = outgoing;
    if (seal != SealUnknown)
        entry.sealed = seal == Sealed;
    const quint64 generation = ChatHistory::accountGeneration();
    const bool pathKnown = !m_historyPath.isEmpty() && m_historyGeneration == generation;
    // A known path fails when its folder went away meanwhile; finding the path
    // again creates it.
    if (!pathKnown || !ChatHistory::appendTo(m_historyPath, entry)) {
        m_historyPath = ChatHistory::historyPath(m_peer);
        m_historyGeneration = generation;
        ChatHistory::appendTo(m_historyPath, entry);
    }
    ++m_storedCount;
}

void ChatWindow::scrollToBottomNowAndLater()
{
    m_messages->scrollToBottom();
    // Once more after the rows were laid out, which may change the range.
    QTimer::singleShot(0, m_messages, &QListWidget::scrollToBottom);
}

void ChatWindow::loadStoredHistory()
{
    if (m_localScreenName.isEmpty())
        return;
    // Clearing first means a second call replaces the rows instead of duplicating them.
    m_messages->clear();
    const QList<ChatHistoryEntry> entries = ChatHistory::load(m_peer, kStoredHistoryLimit);
    m_storedCount = int(entries.size());
    // Scrolling forces a layout of every row, so it happens once, not per row.
    // Whether the conversation was meant to be secure back then is not kept,
    // so a stored plain message gets the plain mark, not the warning.
    for (const ChatHistoryEntry& entry : entries) {
        // A missing sealed value maps to SealUnknown, true maps to Sealed and false maps to
        // NotSealed.
        const Seal seal = !entry.sealed ? SealUnknown : *entry.sealed ? Sealed : NotSealed;
        // store is false so loaded entries are not appended to the file again. InHistoryRole is
        // then set, so a later Sent state in showSendState does not store them a second time.
        addRow(entry.text, entry.text, entry.outgoing, entry.timestamp, false, seal, entry.bookmarked)
            ->setData(InHistoryRole, true);
    }
    scrollToBottomNowAndLater();
}

// Searches from the newest row, makes the match current without changing the selection and centres
// it. Returns false when no row carries the key.
bool ChatWindow::showStoredMessage(const QString& historyKey)
{
    for (int row = m_messages->count() - 1; row >= 0; --row) {
        QListWidgetItem* item = m_messages->item(row);
        if (item->data(HistoryKeyRole).toString() != historyKey)
            continue;
        m_messages->setCurrentItem(item, QItemSelectionModel::NoUpdate);
        m_messages->scrollToItem(item, QAbstractItemView::PositionAtCenter);
        // Again after the pending scroll to the newest row of a window that
        // has just loaded its history.
        QPointer<QListWidget> list = m_messages;
        // The list is the timer's context, so the call is dropped if the list is destroyed first.
        // The row is looked up again by index, and a row that no longer exists yields null and is
        // skipped.
        QTimer::singleShot(0, list, [list, row] {
            if (QListWidgetItem* target = list->item(row))
                list->scrollToItem(target, QAbstractItemView::PositionAtCenter);
        });
        return true;
    }
    return false;
}

// Newest first, so the latest of several rows sharing an id wins. Returns null when nothing
// matches.
QListWidgetItem* ChatWindow::newestRowWithId(const QString& messageId) const
{
    for (int row = m_messages->count() - 1; row >= 0; --row) {
        QListWidgetItem* item = m_messages->item(row);
        if (item->data(MessageIdRole).toString() == messageId)
            return item;
    }
    return nullptr;
}

void ChatWindow::applyReaction(const QString& messageId, const QString& reaction)
{
    QListWidgetItem* item = newestRowWithId(messageId);
    if (!item)
        return;
    item->setData(ReactionRole, reaction);
    // The chip under the bubble makes the row taller.
    m_messages->doItemsLayout();
    setSendStatus(tr("Reaction %1 applied").arg(reaction));
}

// Also filters on direction. applyPeerCorrection passes false, so a peer's correction can only
// change an incoming row.
QListWidgetItem* ChatWindow::newestRowWithId(const QString& messageId, bool outgoing) const
{
    for (int row = m_messages->count() - 1; row >= 0; --row) {
        QListWidgetItem* item = m_messages->item(row);
        if (item->data(OutgoingRole).toBool() == outgoing && item->data(MessageIdRole).toString() == messageId)
            return item;
    }
    return nullptr;
}

void ChatWindow::applyCorrection(const QString& messageId, const QString& newText)
{
    if (QListWidgetItem* item = newestRowWithId(messageId))
        correctItem(item, newText);
}

void ChatWindow::applyPeerCorrection(const QString& messageId, const QString& newText)
{
    if (QListWidgetItem* item = newestRowWithId(messageId, false))
        correctItem(item, newText);
}

// CorrectedRole makes later send-state and receipt updates leave this bubble markup alone. The new
// text is escaped instead of passed through messageHtml, and the row is forced to plain layout.
// The time line is replaced by the word "corrected".
void ChatWindow::correctItem(QListWidgetItem* item, const QString& newText)
{
    item->setData(TextRole, newText);
    item->setData(CorrectedRole, true);
    item->setData(PlainBubbleRole, true);
    item->setData(BubbleHtmlRole,
                  QStringLiteral("<div>%1</div><div style='font-size:10px;color:%2'>%3</div>")
                      .arg(newText.toHtmlEscaped(), Palette::muted, tr("corrected")));
    setSendStatus(tr("Message corrected"));
}

// Untracked rows carry ticket 0, so 0 never matches anything.
QListWidgetItem* ChatWindow::rowWithTicket(quint64 ticket) const
{
    if (ticket == 0)
        return nullptr;
    for (int row = m_messages->count() - 1; row >= 0; --row) {
        QListWidgetItem* item = m_messages->item(row);
        if (item->data(TicketRole).toULongLong() == ticket)
            return item;
    }
    return nullptr;
}

// Rebuilds the time text from the bare clock. Example: "12:30" in state NotSent becomes "12:30 •
// Not sent" and is drawn in the error colour. A corrected row keeps its bubble, but its roles are
// still updated.
void ChatWindow::showSendState(QListWidgetItem* item, SendState state)
{
    item->setData(SendStateRole, int(state));
    item->setData(NotSentRole, state == NotSent);
    QString timeText = item->data(ClockTextRole).toString();
    if (state == Waiting)
        timeText += QStringLiteral(" • ") + tr("Waiting for connection…");
    else if (state == NotSent)
        timeText += QStringLiteral(" • ") + tr("Not sent");
    else if (state == Slow)
        timeText += QStringLiteral(" • ") + tr("Sending slowly: the server limits how fast messages can go");
    item->setData(TimeTextRole, timeText);
    if (!item->data(CorrectedRole).toBool())
        item->setData(BubbleHtmlRole, bubbleHtml(item->data(TextRole).toString(), timeText,
                                                 state == NotSent ? Palette::error : Palette::muted));
    // The history gets a message once, when it left.
    if (state == Sent && !item->data(InHistoryRole).toBool()) {
        item->setData(InHistoryRole, true);
        storeInHistory(item->data(TextRole).toString(), true, item->data(TimeRole).toDateTime(), SealUnknown);
    }
}

// No-op for an unknown ticket or an unchanged state, so repeated updates do not rebuild the
// bubble.
void ChatWindow::setSendState(quint64 ticket, SendState state)
{
    QListWidgetItem* item = rowWithTicket(ticket);
    if (!item || item->data(SendStateRole).toInt() == int(state))
        return;
    showSendState(item, state);
}

// An unknown ticket, or ticket 0, reports NotSent.
ChatWindow::SendState ChatWindow::sendState(quint64 ticket) const
{
    const QListWidgetItem* item = rowWithTicket(ticket);
    return item ? SendState(item->data(SendStateRole).toInt()) : NotSent;
}

QList<quint64> ChatWindow::ticketsIn(SendState state) const
{
    QList<quint64> tickets;
    for (int row = 0; row < m_messages->count(); ++row) {
        const QListWidgetItem* item = m_messages->item(row);
        const quint64 ticket = item->data(TicketRole).toULongLong();
        if (ticket != 0 && item->data(SendStateRole).toInt() == int(state))
            tickets.append(ticket);
    }
    return tickets;
}

// Prefers the row of the ticket being sent. Otherwise it takes the newest outgoing row and stops
// there even if that row is already NotSent, so older outgoing rows are never changed.
void ChatWindow::markLatestOutgoingNotSent()
{
    if (QListWidgetItem* item = rowWithTicket(m_sendingTicket)) {
        showSendState(item, NotSent);
        return;
    }
    for (int row = m_messages->count() - 1; row >= 0; --row) {
        QListWidgetItem* item = m_messages->item(row);
        if (!item->data(OutgoingRole).toBool())
            continue;
        if (!item->data(NotSentRole).toBool())
            showSendState(item, NotSent);
        return;
    }
}

// Applies only to outgoing rows in state Sent. The stored receipt value only ever increases, so a
// receipt that is not greater than the current one leaves the row as it is. Returns the row's
// text, or an empty string when the receipt is ignored.
QString ChatWindow::applyReceipt(const QString& messageId, Receipt receipt)
{
    QListWidgetItem* item = newestRowWithId(messageId);
    if (!item || !item->data(OutgoingRole).toBool() || item->data(SendStateRole).toInt() != Sent)
        return {};
    if (item->data(ReceiptRole).toInt() < int(receipt)) {
        const QString mark = receipt == Read ? tr("✓✓ Read") : tr("✓ Received");
        const QString timeText = item->data(ClockTextRole).toString() + QStringLiteral(" • ") + mark;
        item->setData(ReceiptRole, int(receipt));
        item->setData(TimeTextRole, timeText);
        if (!item->data(CorrectedRole).toBool())
            item->setData(BubbleHtmlRole, bubbleHtml(item->data(TextRole).toString(), timeText));
    }
    return item->data(TextRole).toString();
}

// Only tracked rows that are Waiting or NotSent get a menu, offering retry or cancel respectively.
void ChatWindow::showSendActions(QListWidgetItem* item)
{
    const quint64 ticket = item->data(TicketRole).toULongLong();
    const int state = item->data(SendStateRole).toInt();
    if (ticket == 0 || (state != Waiting && state != NotSent))
        return;
    QMenu menu(this);
    if (state == NotSent)
        menu.addAction(tr("Retry"), this, [this, ticket] { retrySend(ticket); });
    else
        menu.addAction(tr("Cancel sending"), this, [this, ticket] { cancelWaiting(ticket); });
    menu.exec(QCursor::pos());
}

// These lines fill the Files section of sharedSummary.
void ChatWindow::addCompletedFile(const QString& fileName, bool encrypted)
{
    m_sharedFiles.append(QStringLiteral("%1 • %2").arg(
        fileName, encrypted ? tr("OCFT2 encrypted") : tr("OCFT1 plaintext")));
}

void ChatWindow::showMessageMenu(const QPoint& pos)
{
    QListWidgetItem* item = m_messages->itemAt(pos);
    if (!item)
        return;
    // The menu's actions work on the current message, as their keys do.
    m_messages->setCurrentItem(item);
    QMenu menu(this);
    const quint64 ticket = item->data(TicketRole).toULongLong();
    if (ticket != 0 && item->data(SendStateRole).toInt() == NotSent)
        menu.addAction(tr("Retry"), this, [this, ticket] { retrySend(ticket); });
    else if (ticket != 0 && item->data(SendStateRole).toInt() == Waiting)
        menu.addAction(tr("Cancel sending"), this, [this, ticket] { cancelWaiting(ticket); });
    // The label is set from the row's current state just before the menu opens, since the same
    // action serves every row.
    m_bookmarkAction->setText(item->data(BookmarkedRole).toBool() ? tr("Remove bookmark") : tr("Bookmark message"));
    menu.addActions({m_copyAction, m_quoteAction, m_reactAction, m_bookmarkAction});
    // Matches correctRow, which ignores incoming rows.
    if (item->data(OutgoingRole).toBool())
        menu.addAction(m_correctAction);
    menu.exec(m_messages->viewport()->mapToGlobal(pos));
}

void ChatWindow::copyRow(QListWidgetItem* item)
{
    QApplication::clipboard()->setText(item->data(TextRole).toString());
}

void ChatWindow::quoteRow(QListWidgetItem* item)
{
    setQuote(item->data(TextRole).toString());
    m_composer->setFocus();
}

void ChatWindow::reactToRow(QListWidgetItem* item)
{
    emit reactionRequested(m_peer, item->data(MessageIdRole).toString(), QStringLiteral("👍"));
}

void ChatWindow::toggleBookmark(QListWidgetItem* item)
{
    // The stored entry is found by the row's history key, not by its message id.
    const bool bookmarked = !item->data(BookmarkedRole).toBool();
    item->setData(BookmarkedRole, bookmarked);
    setSendStatus(bookmarked ? tr("Message bookmarked") : tr("Bookmark removed"));
    // Rows of a window without a screen name were never stored.
    if (!m_localScreenName.isEmpty()) {
        ChatHistory::setBookmarked(m_peer, item->data(HistoryKeyRole).toString(), bookmarked);
        emit bookmarkChanged(m_peer, bookmarked);
    }
}

void ChatWindow::correctRow(QListWidgetItem* item)
{
    // Only what this side wrote can be corrected.
    if (!item->data(OutgoingRole).toBool())
        return;
    const QString messageId = item->data(MessageIdRole).toString();
    bool accepted = false;
    QString text = QInputDialog::getMultiLineText(this, tr("Correct Message"),
                                                  tr("Corrected text:"),
                                                  item->data(TextRole).toString(), &accepted);
    // A cancelled dialog or whitespace-only text sends nothing. The row itself changes only later,
    // through applyCorrection.
    if (!accepted || text.trimmed().isEmpty())
        return;
    emit correctionRequested(m_peer, messageId, text.left(kCorrectionLimit));
}

void ChatWindow::showConversationMenu()
{
    QMenu menu(this);
    menu.addAction(tr("Send file"), this, [this] { emit sendFileRequested(m_peer); });
    menu.addAction(tr("Search conversation"), this, &ChatWindow::toggleSearch);
    menu.addAction(tr("Export as text"), this, [this] { exportConversation(false); });
    menu.addAction(tr("Export as HTML"), this, [this] { exportConversation(true); });
    menu.addSeparator();
    // "&&" shows one ampersand; a single one would mark the next letter as the shortcut.
    menu.addAction(tr("Shared links && files"), this, &ChatWindow::showShared);
    menu.addAction(tr("Security details"), this, [this] { emit securityDetailsRequested(m_peer); });
    if (m_offerPlainSend)
        menu.addAction(tr("Send Without Encryption"), this, [this] { emit sendWithoutEncryptionRequested(m_peer); });
    QAction* autoSecure = menu.addAction(tr("Automatically Secure This Buddy"));
    autoSecure->setCheckable(true);
    autoSecure->setChecked(m_autoSecure);
    // Each change of the check updates the flag and emits the new value for this peer.
    connect(autoSecure, &QAction::toggled, this, [this](bool enabled) {
        m_autoSecure = enabled;
        emit autoSecureChanged(m_peer, enabled);
    });
    menu.addSeparator();
    // Empties the list widget only; nothing here touches the stored history.
    menu.addAction(tr("Clear visible conversation"), m_messages, &QListWidget::clear);
    menu.exec(QCursor::pos());
}

QString ChatWindow::sharedSummary() const
{
    // Static, so the pattern is compiled once and reused on later calls.
    static const QRegularExpression link(QStringLiteral("https?://\\S+"), QRegularExpression::CaseInsensitiveOption);
    QStringList links;
    for (int row = 0; row < m_messages->count(); ++row) {
        auto matches = link.globalMatch(m_messages->item(row)->data(TextRole).toString());
        while (matches.hasNext()) {
            const QString found = matches.next().captured();
            if (!links.contains(found))
                links.append(found);
        }
    }
    QStringList lines{tr("Links")};
    lines += links.isEmpty() ? QStringList{tr("No links yet")} : links;
    lines << QString() << tr("Files");
    lines += m_sharedFiles.isEmpty() ? QStringList{tr("No completed file transfers yet")} : m_sharedFiles;
    // Lines run as "Links", the links, a blank line, "Files" and then the file entries; each
    // section has placeholder text when it is empty.
    return lines.join(QLatin1Char('\n'));
}

void ChatWindow::showShared()
{
    // Links and file names come from the peer: shown as written, never as markup.
    QMessageBox box(QMessageBox::Information, tr("Shared"), sharedSummary(), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
