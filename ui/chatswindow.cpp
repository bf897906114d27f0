/*
 * Shows the Chats page: one row per conversation, held in a map keyed by keyFor(peer), or, while
 * the search field has text, the stored messages that match it. Every change to rows, filters or
 * search state calls rebuild(), which clears the list and fills it again from m_rows or m_hits.
 * RowDelegate then paints each row from the item's data roles. Searches wait for a pause in
 * typing, go out as messageSearchRequested, and their answer is taken through showMessageHits only
 * while it matches the query and bookmark filter on screen. Opening a row and pinning or archiving
 * are only requested by signal.
 */
#include "ui/chatswindow.h"

#include "ui/enterkey.h"

#include "oscar/basichtml.h"
#include "oscar/peerkey.h"
#include "ui/palette.h"
#include "ui/timetext.h"
#include "ui/windowfit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Multi-argument arg() fills %1 to %10 in parameter order, so each palette entry must stay in its
// position: %8 is the font family, %9 (Palette::away) colours checked tool buttons, and %10 is the
// selection background.
QString pageStyleSheet()
{
    return QStringLiteral(
               "QWidget#chatsWindow{background:%1;color:%2;font-family:'%8';font-size:14px;}"
               "QWidget#header{background:%3;border-bottom:1px solid %4;}"
               "QLabel#title{font-size:16px;font-weight:600;color:%2;}"
               "QLabel#sub{color:%5;font-size:11px;}"
               "QLineEdit#search{background:%1;color:%2;border:1px solid %4;border-radius:4px;padding:9px;}"
               "QToolButton{background:transparent;border:none;color:%6;font-size:17px;padding:5px;}"
               "QToolButton:checked{color:%9;}"
               "QListWidget{background:%1;border:none;}"
               "QListWidget::item{background:%7;color:%2;border-bottom:1px solid %3;padding:12px;}"
               "QListWidget::item:selected{background:%10;color:%2;}"
               "QLabel#empty{color:%5;background:%1;}")
        .arg(Palette::background, Palette::text, Palette::header,
             Palette::border, Palette::muted, Palette::accent,
             Palette::card, Palette::fontFamily, Palette::away, Palette::hover);
}

// The tooltip doubles as the accessible name because the button shows only a glyph.
QToolButton* toolButton(const QString& glyph, const QString& tip, bool checkable)
{
    auto* button = new QToolButton;
    button->setText(glyph);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setCheckable(checkable);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Used both by the delegate's sizeHint and by each item's size hint, so every row has the same
// height.
constexpr int kRowHeight = 62;
constexpr int kRowPadding = 12;
constexpr int kBadgeHeight = 18;
// A hit shows the start of its line; the list elides the rest anyway.
constexpr int kLineShown = 200;
// Milliseconds without a keystroke before a search is requested.
constexpr int kSearchDelayMs = 250;

// Peer text reaches the list as one plain line: what the sender wrote,
// never markup the list could interpret.
QString plainLine(const QString& text)
{
    // Only text that looks like HTML is converted. simplified() then collapses newlines and runs
    // of spaces so a multi-line message fits one row; for example "hi\n\n  there" becomes "hi
    // there", which is then cut to kLineShown characters.
    const QString plain = BasicHtml::looksLikeHtml(text) ? BasicHtml::plainText(text) : text;
    return plain.simplified().left(kLineShown);
}

// Paints a row from its data: the name and the time on the first line, the
// last line and the unread badge on the second. Everything is drawn as plain
// text.
class RowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // A width of 0 leaves the width to the view; the height is fixed whatever the content.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(0, kRowHeight); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Every pen, font and brush change is undone by the restore() at the end, so it does not
        // carry over to the next row.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        const QRect row = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        painter->fillRect(row, QColor(selected ? Palette::hover : Palette::card));
        painter->setPen(QColor(Palette::header));
        painter->drawLine(row.bottomLeft(), row.bottomRight());

        // Inner area leaves 12 px at each side and 8 px above and below. With a 62 px row that
        // leaves 46 px, split into two 23 px lines.
        const QRect inner = row.adjusted(kRowPadding, 8, -kRowPadding, -8);
        const int lineHeight = inner.height() / 2;
        QFont nameFont = option.font;
        nameFont.setBold(true);
        QFont smallFont = option.font;
        // One and a half points smaller than the view font, never below 6. A font sized in pixels
        // reports a point size of -1, so in that case this gives 6.
        smallFont.setPointSizeF(qMax(6.0, option.font.pointSizeF() - 1.5));

        // First line: time on the right, name in what is left.
        const QString time = index.data(ChatsWindow::TimeRole).toDateTime().isValid()
            ? ChatsWindow::timeText(index.data(ChatsWindow::TimeRole).toDateTime(), QDateTime::currentDateTime())
            : QString();
        const QFontMetrics smallMetrics(smallFont);
        // The 8 px pad keeps the name off the time. Without a time, the name gets the full width.
        const int timeWidth = time.isEmpty() ? 0 : smallMetrics.horizontalAdvance(time) + 8;
        const QRect top(inner.left(), inner.top(), inner.width(), lineHeight);
        painter->setFont(smallFont);
        painter->setPen(QColor(Palette::muted));
        painter->drawText(top, Qt::AlignRight | Qt::AlignVCenter, time);
        // A pinned row keeps a bar on its leading edge.
        if (index.data(ChatsWindow::PinnedRole).toBool())
            painter->fillRect(QRect(row.left(), row.top(), 3, row.height()), QColor(Palette::accent));
        QString name = index.data(ChatsWindow::NameRole).toString();
        // BookmarkRole is only set on message-hit rows, so the star appears only in search
        // results.
        if (index.data(ChatsWindow::BookmarkRole).toBool())
            name = QStringLiteral("★ ") + name;
        painter->setFont(nameFont);
        painter->setPen(QColor(Palette::text));
        const QFontMetrics nameMetrics(nameFont);
        painter->drawText(top.adjusted(0, 0, -timeWidth, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          nameMetrics.elidedText(name, Qt::ElideRight, qMax(0, top.width() - timeWidth)));

        // Second line: the badge on the right, the last line before it.
        const QRect bottom(inner.left(), inner.top() + lineHeight, inner.width(), inner.height() - lineHeight);
        // Hit rows store 0 here, so they never draw a badge.
        const int unread = index.data(ChatsWindow::UnreadRole).toInt();
        int badgeWidth = 0;
        if (unread > 0) {
            // Counts above 99 are capped in the text. For example, 150 unread draws "99+".
            const QString count = unread > 99 ? QStringLiteral("99+") : QString::number(unread);
            QFont badgeFont = smallFont;
            badgeFont.setBold(true);
            const QFontMetrics badgeMetrics(badgeFont);
            // At least as wide as it is tall, so a single digit makes a circle. Longer counts
            // widen it to the text width plus 10 px.
            badgeWidth = qMax(kBadgeHeight, badgeMetrics.horizontalAdvance(count) + 10);
            const QRect badge(bottom.right() - badgeWidth + 1, bottom.center().y() - kBadgeHeight / 2, badgeWidth,
                              kBadgeHeight);
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor(Palette::accent));
            painter->drawRoundedRect(badge, kBadgeHeight / 2.0, kBadgeHeight / 2.0);
            painter->setFont(badgeFont);
            painter->setPen(QColor(Palette::card));
            painter->drawText(badge, Qt::AlignCenter, count);
            // The 8 px gap between the badge and the last line is added after drawing, because it
            // only narrows the text area.
            badgeWidth += 8;
        }
        const QFontMetrics lineMetrics(option.font);
        painter->setFont(option.font);
        painter->setPen(QColor(Palette::muted));
        // Clamped so a very narrow row does not pass a negative width to the eliding.
        const int lineWidth = qMax(0, bottom.width() - badgeWidth);
        painter->drawText(QRect(bottom.left(), bottom.top(), lineWidth, bottom.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          lineMetrics.elidedText(index.data(ChatsWindow::LastLineRole).toString(), Qt::ElideRight,
                                                 lineWidth));
        painter->restore();
    }
};

} // namespace

ChatsWindow::ChatsWindow(QWidget* parent)
    : QWidget(parent)
{
    // Registration lets Conversation be carried in a QVariant and through queued signal
    // connections.
    qRegisterMetaType<ChatsWindow::Conversation>();
    setWindowTitle(tr("Orvel Dora - Chats"));
    setObjectName(QStringLiteral("chatsWindow"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(pageStyleSheet());
    WindowFit::applyPageOrWindowSize(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("header"));
    header->setAttribute(Qt::WA_StyledBackground);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(10, 8, 10, 8);
    auto* title = new QLabel(tr("Chats"));
    title->setObjectName(QStringLiteral("title"));
    auto* sub = new QLabel(tr("Conversation history"));
    sub->setObjectName(QStringLiteral("sub"));
    headerColumn->addWidget(title);
    headerColumn->addWidget(sub);
    column->addWidget(header);

    auto* tools = new QHBoxLayout;
    tools->setContentsMargins(10, 6, 10, 6);
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(tr("Search all archived messages"));
    m_search->setAccessibleName(tr("Search all archived messages"));
    // Find focuses the search field and selects its text, so typing replaces the previous query.
    connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, this, [this] {
        m_search->setFocus(Qt::ShortcutFocusReason);
        m_search->selectAll();
    });
    tools->addWidget(m_search, 1);
    auto* bookmarked = toolButton(QStringLiteral("★"), tr("Bookmarked messages only"), true);
    auto* archived = toolButton(QStringLiteral("▣"), tr("Show archived conversations"), true);
    auto* markRead = toolButton(QStringLiteral("✓"), tr("Mark all conversations read"), false);
    auto* unreadFirst = toolButton(QStringLiteral("●"), tr("Unread conversations first"), true);
    // Checked before its toggled signal is connected, so no rebuild runs. This matches the default
    // of m_unreadFirst.
    unreadFirst->setChecked(true);
    auto* exportHistory = toolButton(QStringLiteral("⇩"), tr("Export history"), false);
    for (QToolButton* b : {bookmarked, archived, markRead, unreadFirst, exportHistory})
        tools->addWidget(b);
    column->addLayout(tools);

    m_list = new QListWidget;
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->setItemDelegate(new RowDelegate(m_list));
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    column->addWidget(m_list, 1);

    m_searchDelay = new QTimer(this);
    m_searchDelay->setSingleShot(true);
    m_searchDelay->setInterval(kSearchDelayMs);
    connect(m_searchDelay, &QTimer::timeout, this, &ChatsWindow::requestSearch);

    // Child of the viewport rather than part of a layout, so placeEmptyState sizes and raises it
    // by hand.
    m_empty = new QLabel(tr("No chat history yet"), m_list->viewport());
    m_empty->setObjectName(QStringLiteral("empty"));
    m_empty->setAlignment(Qt::AlignCenter);

    connect(m_search, &QLineEdit::textChanged, this, &ChatsWindow::onSearchChanged);
    connect(bookmarked, &QToolButton::toggled, this, [this](bool on) {
        // With a search showing, the bookmark filter changes what must be asked for. requestSearch
        // starts at once, skipping the delay, and clears the old hits, so the rebuild shows
        // "Searching…".
        m_bookmarkedOnly = on;
        if (searching())
            requestSearch();
        rebuild();
    });
    connect(archived, &QToolButton::toggled, this, [this](bool on) {
        m_showArchived = on;
        rebuild();
    });
    connect(unreadFirst, &QToolButton::toggled, this, [this](bool on) {
        m_unreadFirst = on;
        rebuild();
    });
    connect(markRead, &QToolButton::clicked, this, &ChatsWindow::markAllRead);
    connect(exportHistory, &QToolButton::clicked, this, &ChatsWindow::exportHistoryRequested);
    // Hit rows carry a HistoryKeyRole and open at that stored message. Conversation rows have no
    // key and open the conversation. A null item, such as Enter on an empty list, does nothing.
    auto openRow = [this](QListWidgetItem* item) {
        if (!item)
            return;
        const QString key = item->data(HistoryKeyRole).toString();
        if (key.isEmpty())
            emit openConversationRequested(item->data(PeerRole).toString());
        else
            emit openMessageRequested(item->data(PeerRole).toString(), key);
    };
    connect(m_list, &QListWidget::itemDoubleClicked, this, openRow);
    // Enter acts on the current item rather than on the index passed in.
    EnterKey::onEnter(m_list, [this, openRow](const QModelIndex&) { openRow(m_list->currentItem()); });
    connect(m_list, &QWidget::customContextMenuRequested, this, &ChatsWindow::showRowMenu);

    rebuild();
}

// Every lookup in m_rows and m_bookmarked, and every hit's row lookup, goes through this, so they
// all agree on how a peer is keyed.
QString ChatsWindow::keyFor(const QString& peer)
{
    return PeerKey::of(peer);
}

void ChatsWindow::upsertConversation(const ChatsWindow::Conversation& row)
{
    // insert() replaces any row with the same key wholesale, including its unread, pinned and
    // archived fields.
    m_rows.insert(keyFor(row.peer), row);
    rebuild();
}

void ChatsWindow::upsertConversations(const QList<ChatsWindow::Conversation>& rows)
{
    // Inserts the whole batch first, then rebuilds once, instead of once per row.
    for (const Conversation& row : rows)
        m_rows.insert(keyFor(row.peer), row);
    rebuild();
}

QString ChatsWindow::timeText(const QDateTime& time, const QDateTime& now)
{
    // Compares calendar dates only. A message from 23:59 yesterday shows a date even when viewed
    // at 00:01.
    if (time.date() == now.date())
        return TimeText::clock(time);
    return QLocale().toString(time.date(), QLocale::ShortFormat);
}

bool ChatsWindow::searching() const
{
    // Whitespace-only text counts as no search.
    return !m_search->text().trimmed().isEmpty();
}

// Old hits are dropped at once, so the list shows "Searching…" until the new answer comes.
void ChatsWindow::onSearchChanged()
{
    // Each keystroke would start a scan of the whole history; the search
    // starts once the typing pauses.
    m_hitsArrived = false;
    m_hits.clear();
    if (searching())
        m_searchDelay->start();
    else
        m_searchDelay->stop();
    rebuild();
}

void ChatsWindow::requestSearch()
{
    // Stopping the timer matters when this is called directly from the bookmark toggle, so a
    // pending delayed search does not fire again.
    m_searchDelay->stop();
    // This snapshot of query and filter is what showMessageHits compares each answer against.
    m_hitQuery = m_search->text().trimmed();
    m_hitBookmarkedOnly = m_bookmarkedOnly;
    m_hitsArrived = false;
    m_hits.clear();
    emit messageSearchRequested(m_hitQuery, m_hitBookmarkedOnly);
}

void ChatsWindow::showMessageHits(const QString& query, bool bookmarkedOnly, const QList<ChatHistoryEntry>& hits)
{
    // Answers are dropped if the search was cleared, if typing has restarted the delay, or if the
    // query or filter differs. For example, after typing "ab" then "abc", a late answer for "ab"
    // is ignored.
    if (!searching() || m_searchDelay->isActive() || query != m_hitQuery || bookmarkedOnly != m_hitBookmarkedOnly)
        return;
    m_hits = hits;
    m_hitsArrived = true;
    rebuild();
}

void ChatsWindow::setUnread(const QString& peer, int count)
{
    // An unknown peer is ignored; no row is created for it.
    auto it = m_rows.find(keyFor(peer));
    if (it == m_rows.end())
        return;
    it->unread = count;
    rebuild();
}

void ChatsWindow::markAllRead()
{
    // Changes only the local counts. allMarkedRead is emitted afterwards so other parts can do the
    // same.
    for (Conversation& row : m_rows)
        row.unread = 0;
    rebuild();
    emit allMarkedRead();
}

void ChatsWindow::removeAllConversations()
{
    m_rows.clear();
    // Bookmark keys belong to the previous account too, so they are dropped along with the rows.
    m_bookmarked.clear();
    rebuild();
}

void ChatsWindow::setBookmarkedPeers(const QStringList& peers)
{
    m_bookmarked.clear();
    for (const QString& peer : peers)
        m_bookmarked.insert(keyFor(peer));
    rebuild();
}

void ChatsWindow::rebuild()
{
    // The list is always refilled from scratch. Each builder sets the empty-state text, and the
    // label shows only when no item was added.
    m_list->clear();
    if (searching())
        buildHitRows();
    else
        buildConversationRows();
    m_empty->setVisible(m_list->count() == 0);
    placeEmptyState();
}

void ChatsWindow::buildConversationRows()
{
    m_empty->setText(tr("No chat history yet"));
    // Pointers into m_rows stay valid because the map is not changed until the items are built.
    QList<const Conversation*> shown;
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        const Conversation& row = it.value();
        if (row.archived && !m_showArchived)
            continue;
        if (m_bookmarkedOnly && !m_bookmarked.contains(it.key()))
            continue;
        shown.append(&row);
    }
    const bool unreadFirst = m_unreadFirst;
    // Order: pinned first; then, if enabled, rows with unread messages; then newest lastTime, with
    // rows lacking a time last; then display name, ignoring case. stable_sort keeps the map's key
    // order for full ties.
    std::stable_sort(shown.begin(), shown.end(), [unreadFirst](const Conversation* a, const Conversation* b) {
        if (a->pinned != b->pinned)
            return a->pinned;
        if (unreadFirst && (a->unread > 0) != (b->unread > 0))
            return a->unread > 0;
        if (a->lastTime != b->lastTime)
            return !b->lastTime.isValid() || (a->lastTime.isValid() && a->lastTime > b->lastTime);
        return a->displayName.compare(b->displayName, Qt::CaseInsensitive) < 0;
    });

    for (const Conversation* row : shown) {
        // A row without a display name shows the peer itself, both in the item text and in
        // NameRole.
        const QString name = row->displayName.isEmpty() ? row->peer : row->displayName;
        auto* item = new QListWidgetItem(name);
        item->setData(PeerRole, row->peer);
        item->setData(NameRole, name);
        item->setData(LastLineRole, plainLine(row->lastMessage));
        item->setData(TimeRole, row->lastTime);
        item->setData(UnreadRole, row->unread);
        item->setData(PinnedRole, row->pinned);
        item->setData(ArchivedRole, row->archived);
        // %n chooses the plural form from row->unread; rows with nothing unread get no tooltip.
        item->setToolTip(row->unread > 0 ? tr("%1: %n unread", nullptr, row->unread).arg(name) : QString());
        item->setSizeHint(QSize(0, kRowHeight));
        m_list->addItem(item);
    }
}

void ChatsWindow::buildHitRows()
{
    // Until the answer arrives, no rows are added, so the empty label reads "Searching…".
    if (!m_hitsArrived) {
        m_empty->setText(tr("Searching…"));
        return;
    }
    m_empty->setText(tr("No messages found"));
    for (const ChatHistoryEntry& hit : std::as_const(m_hits)) {
        // value() returns a default Conversation for a peer with no row, so the name falls back to
        // hit.peer.
        const Conversation row = m_rows.value(keyFor(hit.peer));
        const QString name = row.displayName.isEmpty() ? hit.peer : row.displayName;
        const QString who = hit.outgoing ? tr("You") : hit.sender;
        auto* item = new QListWidgetItem(name);
        item->setData(PeerRole, hit.peer);
        item->setData(NameRole, name);
        item->setData(LastLineRole, tr("%1: %2").arg(who, plainLine(hit.text)));
        item->setData(TimeRole, hit.timestamp);
        item->setData(UnreadRole, 0);
        // A non-empty HistoryKeyRole is what openRow and showRowMenu use to tell a hit row from a
        // conversation row.
        item->setData(HistoryKeyRole, ChatHistory::bookmarkKey(hit.timestamp, hit.outgoing, hit.text));
        item->setData(BookmarkRole, hit.bookmarked);
        item->setSizeHint(QSize(0, kRowHeight));
        m_list->addItem(item);
    }
}

void ChatsWindow::showRowMenu(const QPoint& pos)
{
    QListWidgetItem* item = m_list->itemAt(pos);
    // Only conversation rows get this menu; hit rows and empty space get none.
    if (!item || !item->data(HistoryKeyRole).toString().isEmpty())
        return;
    const QString peer = item->data(PeerRole).toString();
    const bool pinned = item->data(PinnedRole).toBool();
    const bool archived = item->data(ArchivedRole).toBool();
    QMenu menu(this);
    menu.addAction(tr("Open"), this, [this, peer] { emit openConversationRequested(peer); });
    // Each action sends both flags, flipping one and keeping the other as the row showed it when
    // the menu opened.
    menu.addAction(pinned ? tr("Unpin conversation") : tr("Pin conversation"), this,
                   [this, peer, pinned, archived] { emit conversationFlagsRequested(peer, !pinned, archived); });
    menu.addAction(archived ? tr("Unarchive conversation") : tr("Archive conversation"), this,
                   [this, peer, pinned, archived] { emit conversationFlagsRequested(peer, pinned, !archived); });
    // exec() blocks until the menu closes; the lambdas capture peer and the flags by value.
    menu.exec(m_list->viewport()->mapToGlobal(pos));
}

void ChatsWindow::placeEmptyState()
{
    // Skipped while rows are shown and the label is hidden.
    if (!m_empty->isVisibleTo(m_list->viewport()))
        return;
    m_empty->setGeometry(m_list->viewport()->rect());
    m_empty->raise();
}

void ChatsWindow::resizeEvent(QResizeEvent* event)
{
    // Keeps the empty-state label covering the viewport as the window size changes.
    QWidget::resizeEvent(event);
    placeEmptyState();
}
