/*
 * Builds and runs a buddy-list panel: a header with the account, the connection state and action
 * buttons, a banner for ended or reconnecting sessions, a search field, a count bar, and a tree of
 * group rows holding buddy rows that a delegate paints. Buddy records live in m_buddies, and
 * m_index maps each peer key to its first record. Setters change records and then either queue a
 * full rebuild, or, when only presence changed, update the shown row in place and queue a re-sort
 * of its group. Both paths end in flushPending, which runs at most one rebuild per event-loop
 * turn. User actions leave as signals, and group fold state survives rebuilds through group keys.
 */
#include "ui/buddylistwindow.h"

#include "ui/elidedlabel.h"
#include "ui/enterkey.h"

#include "oscar/peerkey.h"
#include "ui/buddylistrows.h"
#include "ui/connectionsecurity.h"
#include "ui/palette.h"
#include "ui/plaintooltip.h"
#include "ui/windowfit.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Buddies with an empty group field are bucketed under this name; rebuild also compares against it
// so that an empty default group alone still leaves the empty-list hint in place.
const QString defaultGroup = QStringLiteral("Buddies");

// QString::arg fills the lowest unused placeholders first: the first call fills %1–%8, the next
// fills %9 with the row height, and the last fills %10–%12. With rowHeight 30, for example, every
// tree item gets min-height:30px.
QString pageStyleSheet(int rowHeight)
{
    return QStringLiteral(
               "QWidget#buddyWindow{background:%1;color:%2;font-family:'%10';font-size:14px;}"
               "QWidget#header{background:%3;border-bottom:1px solid %4;}"
               "QLabel#headerTitle{font-size:16px;font-weight:600;color:%2;}"
               "QLabel#headerSubtitle{color:%5;font-size:11px;}"
               "QLabel#badge{background:%6;color:%6;border-radius:12px;}"
               "QToolButton#headerAction{background:transparent;border:none;color:%6;font-size:18px;}"
               "QToolButton#headerAction:hover{background:%11;}"
               "QLineEdit#search{background:%1;color:%2;border:1px solid %4;border-radius:4px;padding:9px 10px;}"
               "QLineEdit#search:focus{border:1px solid %6;}"
               "QWidget#countBar{background:%7;}"
               "QLabel#count{font-weight:700;color:%2;}"
               "QLabel#synced{color:%5;font-size:10px;font-weight:600;}"
               "QTreeWidget{background:%7;border:none;color:%2;}"
               "QTreeWidget::item{background:%7;border-bottom:1px solid %3;min-height:%9px;}"
               "QTreeWidget::item:selected{background:%12;}"
               "QLabel#empty{color:%5;background:%1;}"
               "QWidget#sessionBanner{background:%7;border-bottom:1px solid %4;}"
               "QLabel#sessionMessage{color:%8;font-size:12px;}"
               "QPushButton#reconnectNow{background:%6;color:%7;border:none;border-radius:2px;padding:6px 10px;"
               "font-weight:600;}")
        .arg(Palette::background, Palette::text, Palette::header,
             Palette::border, Palette::muted, Palette::accent,
             Palette::card, Palette::error)
        .arg(rowHeight)
        .arg(Palette::fontFamily, Palette::headerHover, Palette::hover);
}

// The tip is used both as the tooltip and as the accessible name, so screen readers announce the
// same text. The button has no parent until a layout adopts it.
QToolButton* headerAction(const QString& glyph, const QString& tip)
{
    auto* button = new QToolButton;
    button->setObjectName(QStringLiteral("headerAction"));
    button->setFixedSize(34, 34);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setText(glyph);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    return button;
}

// Example: a buddy with group "" lands in "Buddies" together with buddies whose group is literally
// "Buddies".
QString groupOf(const BuddyListWindow::Buddy& buddy)
{
    return buddy.group.isEmpty() ? defaultGroup : buddy.group;
}

// The alias wins when set; rebuild uses this as the name sort key.
QString displayName(const BuddyListWindow::Buddy& buddy)
{
    return buddy.alias.isEmpty() ? buddy.screenName : buddy.alias;
}

} // namespace

BuddyListWindow::BuddyListWindow(QWidget* parent)
    : QWidget(parent)
{
    // Registering Buddy lets it travel in QVariant and in queued signal connections.
    qRegisterMetaType<BuddyListWindow::Buddy>();
    setWindowTitle(tr("Orvel Dora"));
    setObjectName(QStringLiteral("buddyWindow"));
    setAttribute(Qt::WA_StyledBackground);
    // Starts with the normal row height; setCompactRows swaps in the compact sheet.
    setStyleSheet(pageStyleSheet(RowHeight));
    WindowFit::applyPageOrWindowSize(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("header"));
    header->setAttribute(Qt::WA_StyledBackground);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(10, 8, 6, 8);
    headerRow->setSpacing(5);
    auto* badge = new QLabel(QStringLiteral("●"));
    badge->setObjectName(QStringLiteral("badge"));
    badge->setFixedSize(24, 24);
    headerRow->addWidget(badge);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    auto* title = new QLabel(tr("Buddy List"));
    title->setObjectName(QStringLiteral("headerTitle"));
    // refreshHeader supplies its full text, and the label elides it to fit.
    m_subtitle = new ElidedLabel;
    m_subtitle->setObjectName(QStringLiteral("headerSubtitle"));
    titles->addWidget(title);
    titles->addWidget(m_subtitle);
    headerRow->addLayout(titles, 1);
    // Kept as a member because refreshHeader recolours it and showConnectionDetails anchors its
    // tooltip to it.
    m_qualityButton = headerAction(QStringLiteral("●"), tr("Connection quality"));
    auto* searchButton = headerAction(QStringLiteral("⌕"), tr("Search Orvel Dora"));
    auto* sortButton = headerAction(QStringLiteral("↕"), tr("Sort buddies"));
    auto* refreshButton = headerAction(QStringLiteral("↻"), tr("Hard refresh buddy list"));
    auto* addButton = headerAction(QStringLiteral("+"), tr("Add buddy"));
    for (QToolButton* b : {m_qualityButton, searchButton, sortButton, refreshButton, addButton})
        headerRow->addWidget(b);
    column->addWidget(header);

    // Hidden until showBanner receives a non-empty message; one banner serves both ended sessions
    // and reconnect waits.
    m_sessionBanner = new QWidget;
    m_sessionBanner->setObjectName(QStringLiteral("sessionBanner"));
    m_sessionBanner->setAttribute(Qt::WA_StyledBackground);
    auto* bannerRow = new QHBoxLayout(m_sessionBanner);
    bannerRow->setContentsMargins(12, 8, 10, 8);
    bannerRow->setSpacing(8);
    m_sessionMessage = new QLabel;
    m_sessionMessage->setObjectName(QStringLiteral("sessionMessage"));
    m_sessionMessage->setWordWrap(true);
    // Plain text, so a message supplied from outside is shown literally and never read as rich
    // text.
    m_sessionMessage->setTextFormat(Qt::PlainText);
    auto* reconnectButton = new QPushButton(tr("Reconnect Now"));
    reconnectButton->setObjectName(QStringLiteral("reconnectNow"));
    reconnectButton->setCursor(Qt::PointingHandCursor);
    bannerRow->addWidget(m_sessionMessage, 1);
    bannerRow->addWidget(reconnectButton);
    m_sessionBanner->hide();
    column->addWidget(m_sessionBanner);
    connect(reconnectButton, &QPushButton::clicked, this, &BuddyListWindow::reconnectRequested);

    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(10, 6, 10, 6);
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(tr("⌕   Search buddies"));
    m_search->setAccessibleName(tr("Search buddies"));
    searchRow->addWidget(m_search);
    column->addLayout(searchRow);

    auto* countBar = new QWidget;
    countBar->setObjectName(QStringLiteral("countBar"));
    countBar->setAttribute(Qt::WA_StyledBackground);
    auto* countRow = new QHBoxLayout(countBar);
    countRow->setContentsMargins(14, 10, 14, 10);
    // Format is online/shown; rebuild and flushPending rewrite it with the real counts.
    m_count = new QLabel(tr("Buddies (%1/%2)").arg(0).arg(0));
    m_count->setObjectName(QStringLiteral("count"));
    m_syncedLabel = new QLabel(tr("SYNCED"));
    m_syncedLabel->setObjectName(QStringLiteral("synced"));
    m_syncedLabel->hide();
    m_security = new QLabel;
    m_security->setObjectName(QStringLiteral("connectionSecurity"));
    m_security->setTextFormat(Qt::PlainText);
    // m_encrypted starts false, so the label first shows the unencrypted state until
    // setConnectionEncrypted is called.
    ConnectionSecurity::show(m_security, m_encrypted);
    countRow->addWidget(m_count, 1);
    countRow->addWidget(m_security);
    countRow->addWidget(m_syncedLabel);
    column->addWidget(countBar);

    // The stack holds the tree and the empty-list hint; rebuild chooses which one is visible.
    m_stack = new QStackedWidget;
    m_tree = new QTreeWidget;
    m_tree->setColumnCount(1);
    m_tree->setHeaderHidden(true);
    m_tree->setIndentation(18);
    // The group row draws its own arrow; the tree's would be a second one.
    m_tree->setRootIsDecorated(false);
    m_tree->setAnimated(false);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    // Group rows and buddy rows carry different size hints, so row heights cannot be uniform.
    m_tree->setUniformRowHeights(false);
    m_tree->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    m_tree->header()->setStretchLastSection(true);
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree->setTextElideMode(Qt::ElideRight);
    // The tree then emits customContextMenuRequested, which the lambda below turns into a menu.
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tree->setItemDelegate(new BuddyRowDelegate(m_tree));
    m_empty = new QLabel(tr("No buddies yet\nTap + to add someone"));
    m_empty->setObjectName(QStringLiteral("empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(m_tree);
    m_stack->addWidget(m_empty);
    column->addWidget(m_stack, 1);

    // Every keystroke only marks a rebuild as pending; scheduleRebuild merges a burst of typing
    // into one rebuild.
    connect(m_search, &QLineEdit::textChanged, this, &BuddyListWindow::scheduleRebuild);
    connect(m_qualityButton, &QToolButton::clicked, this, &BuddyListWindow::showConnectionDetails);
    auto focusSearch = [this] {
        m_search->setFocus(Qt::OtherFocusReason);
        m_search->selectAll();
    };
    connect(searchButton, &QToolButton::clicked, this, focusSearch);
    // The platform's Find key sequence does the same as the search button.
    connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, this, focusSearch);
    connect(sortButton, &QToolButton::clicked, this, &BuddyListWindow::showSortMenu);
    connect(refreshButton, &QToolButton::clicked, this, &BuddyListWindow::hardRefreshRequested);
    connect(addButton, &QToolButton::clicked, this, &BuddyListWindow::showAddBuddyDialog);
    // A click on a group row folds or unfolds it, and the arrow follows; the
    // choice holds while the list is rebuilt.
    connect(m_tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        // Only top-level items fold; buddy rows always have a group as their parent.
        if (item && !item->parent())
            item->setExpanded(!item->isExpanded());
    });
    // Records each fold change under the group's key, so rebuild can restore it on the new items
    // it creates.
    connect(m_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { groupFolded(item, false); });
    connect(m_tree, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { groupFolded(item, true); });
    // Group rows are plain QTreeWidgetItems, so the type check limits double-click chat opening to
    // buddy rows.
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (item && item->type() == BuddyRowItem::Type)
            emit openChatRequested(item->data(0, ScreenNameRole).toString());
    });
    // Enter mirrors the mouse: it opens a chat on a buddy row and folds or unfolds a group row.
    EnterKey::onEnter(m_tree, [this](const QModelIndex&) {
        QTreeWidgetItem* item = m_tree->currentItem();
        if (!item)
            return;
        if (item->type() == BuddyRowItem::Type)
            emit openChatRequested(item->data(0, ScreenNameRole).toString());
        else if (!item->parent())
            item->setExpanded(!item->isExpanded());
    });
    // contextMenuFor hands over ownership; exec blocks until the menu closes, and then the menu is
    // deleted.
    connect(m_tree, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu* menu = contextMenuFor(m_tree->itemAt(pos));
        if (!menu)
            return;
        menu->exec(m_tree->viewport()->mapToGlobal(pos));
        delete menu;
    });

    // Single-shot and not restarted by further changes, so a burst of presence updates waits at
    // most 80 ms from the first one.
    m_resortTimer.setSingleShot(true);
    m_resortTimer.setInterval(80);
    connect(&m_resortTimer, &QTimer::timeout, this, &BuddyListWindow::flushPending);

    // Runs once up front so the header text and the empty-list hint are correct before any data
    // arrives.
    refreshHeader();
    rebuild();
}

// Order of precedence: offline, then away, then idle, then online. An away message is cut to 70
// characters; idle 0 means not idle. Example: online, not away, idle 12 gives "Idle 12 min".
QString BuddyListWindow::statusLine(const Buddy& buddy)
{
    if (!buddy.online)
        return tr("Offline");
    if (buddy.away)
        return buddy.awayMessage.isEmpty() ? tr("Away") : buddy.awayMessage.left(70);
    if (buddy.idleMinutes > 0)
        return tr("Idle %1 min").arg(buddy.idleMinutes);
    return tr("Online");
}

// Example: alias "Sam" with screen name "sam42" gives "Sam (sam42)" when the look asks for both;
// an alias with the same peer key as the screen name is shown alone.
QString BuddyListWindow::nameLine(const Buddy& buddy, const Look& look)
{
    if (buddy.alias.isEmpty())
        return buddy.screenName;
    // An alias that only restates the screen name adds nothing in brackets.
    if (!look.screenNameWithAlias || PeerKey::of(buddy.alias) == PeerKey::of(buddy.screenName))
        return buddy.alias;
    return QStringLiteral("%1 (%2)").arg(buddy.alias, buddy.screenName);
}

QString BuddyListWindow::offlineGroupName()
{
    return tr("Offline");
}

// Idle is shown with the same colour as away.
QString BuddyListWindow::dotColor(const Buddy& buddy)
{
    if (!buddy.online)
        return Palette::offline;
    if (buddy.away || buddy.idleMinutes > 0)
        return Palette::busy;
    return Palette::online;
}

// Replacing the list changes every position, so the index is rebuilt before the rebuild is queued.
void BuddyListWindow::setBuddies(const QList<BuddyListWindow::Buddy>& buddies)
{
    m_buddies = buddies;
    reindex();
    scheduleRebuild();
}

// An existing key has its first record overwritten in place; a new key is indexed at the position
// the append is about to use. A full rebuild follows because group, alias or sort position may
// have changed.
void BuddyListWindow::addOrUpdateBuddy(const BuddyListWindow::Buddy& buddy)
{
    const QString key = PeerKey::of(buddy.screenName);
    const auto it = m_index.constFind(key);
    if (it != m_index.cend()) {
        m_buddies[*it] = buddy;
    } else {
        m_index.insert(key, int(m_buddies.size()));
        m_buddies.append(buddy);
    }
    scheduleRebuild();
}

void BuddyListWindow::updatePresence(const QString& screenName, bool online, bool away, int idleMinutes)
{
    const QString key = PeerKey::of(screenName);
    const auto it = m_index.constFind(key);
    // The server may still report someone the list no longer holds (a buddy
    // item it kept); showing them would bring back a buddy the user removed.
    if (it == m_index.cend())
        return;
    Buddy& buddy = m_buddies[*it];
    // Measured before the screen name may change below, because a change in formatting can change
    // whether the search text matches.
    const bool passedBefore = passesFilter(buddy);
    // Arrivals carry the owner's formatting of the name; departures come
    // normalised and must not undo it.
    if (online && buddy.screenName != screenName)
        buddy.screenName = screenName;
    const bool wasOnline = buddy.online;
    buddy.online = online;
    buddy.away = away;
    buddy.idleMinutes = idleMinutes;
    // With the offline group, signing on or off moves the row to another group.
    const bool changesGroup = m_look.offlineGroup && wasOnline != online;
    // When a rebuild is already queued, the whole tree will be replaced, so an in-place update
    // would be wasted and m_rows may not yet match m_index.
    if (m_rebuildPending || changesGroup || passesFilter(buddy) != passedBefore) {
        scheduleRebuild();
        return;
    }
    // Only presence changed: update the shown row where it is and re-sort its
    // group later, instead of rebuilding the whole tree for every report.
    auto* row = static_cast<BuddyRowItem*>(m_rows.value(key));
    if (!row)
        return; // filtered out; nothing shown changes
    // Keeps the shown-online count without recounting: offline to online adds 1, online to offline
    // subtracts 1, and no change adds 0.
    m_shownOnline += int(online) - int(wasOnline);
    row->apply(buddy);
    // The row's position in its group may now be wrong; the group is sorted later in flushPending.
    scheduleResort(row->parent());
}

// Removes every record with the key, duplicates included, then reindexes because later positions
// shift down.
void BuddyListWindow::removeBuddyByScreenName(const QString& screenName)
{
    const QString key = PeerKey::of(screenName);
    m_buddies.removeIf([&key](const Buddy& buddy) { return PeerKey::of(buddy.screenName) == key; });
    reindex();
    scheduleRebuild();
}

// After both passes each key maps to its lowest position. Example: records 0 "bob" and 3 "Bob"
// with the same key end at 0, because the reverse pass writes index 0 last.
void BuddyListWindow::reindex()
{
    m_index.clear();
    for (int i = 0; i < m_buddies.size(); ++i)
        m_index.insert(PeerKey::of(m_buddies.at(i).screenName), i);
    // insert() above keeps the last duplicate; the first record is the one that counts.
    for (int i = int(m_buddies.size()) - 1; i >= 0; --i)
        m_index.insert(PeerKey::of(m_buddies.at(i).screenName), i);
}

void BuddyListWindow::setAccount(const QString& screenName)
{
    m_account = screenName;
    refreshHeader();
}

void BuddyListWindow::setConnected(bool connected)
{
    m_connected = connected;
    refreshHeader();
}

// No header refresh is needed: the label is updated here, and the details tooltip reads
// m_encrypted when it opens.
void BuddyListWindow::setConnectionEncrypted(bool encrypted)
{
    m_encrypted = encrypted;
    ConnectionSecurity::show(m_security, encrypted);
}

void BuddyListWindow::setConnectionQuality(const QString& quality)
{
    m_quality = quality;
    refreshHeader();
}

void BuddyListWindow::setSessionEnded(const QString& message)
{
    showBanner(message, true);
}

QString BuddyListWindow::sessionEndedMessage() const
{
    // Returns text only while the banner is shown and holds an ended-session message.
    return m_sessionBanner->isHidden() || !m_sessionEnded ? QString() : m_sessionMessage->text();
}

void BuddyListWindow::setReconnectNotice(const QString& message)
{
    showBanner(message, false);
}

QString BuddyListWindow::reconnectNotice() const
{
    // The counterpart: text only while the banner shows a reconnect wait.
    return m_sessionBanner->isHidden() || m_sessionEnded ? QString() : m_sessionMessage->text();
}

void BuddyListWindow::showBanner(const QString& message, bool ended)
{
    m_sessionMessage->setText(message);
    // An empty message also clears the ended flag, so a disconnected header goes back to
    // "Reconnecting".
    m_sessionEnded = ended && !message.isEmpty();
    m_sessionBanner->setVisible(!message.isEmpty());
    // The header and the banner tell one story.
    refreshHeader();
}

// A live connection wins over whatever the banner last said.
QString BuddyListWindow::connectionWord() const
{
    if (m_connected)
        return tr("Online");
    return m_sessionEnded ? tr("Signed off") : tr("Reconnecting");
}

void BuddyListWindow::setSynced(bool synced)
{
    m_synced = synced;
    m_syncedLabel->setVisible(synced);
}

void BuddyListWindow::setGroups(const QStringList& groups)
{
    // The comparison is order-sensitive: the same groups in a new order still trigger a rebuild.
    if (m_groups == groups)
        return;
    m_groups = groups;
    scheduleRebuild();
}

// Only the context menu reads this set, when a menu is built, so nothing is repainted.
void BuddyListWindow::setBlockedNames(const QStringList& screenNames)
{
    m_blocked.clear();
    for (const QString& name : screenNames)
        m_blocked.insert(PeerKey::of(name));
}

// Compared as a set, so a reordered list with the same names causes no repaint.
void BuddyListWindow::setVerifiedNames(const QStringList& screenNames)
{
    QSet<QString> verified;
    for (const QString& name : screenNames)
        verified.insert(PeerKey::of(name));
    if (verified == m_verified)
        return;
    m_verified = verified;
    // Rows read the set when painted.
    m_tree->viewport()->update();
}

// A null image drops the stored picture, and the row falls back to having none. Rows read m_icons
// through a pointer, so a repaint is enough.
void BuddyListWindow::setBuddyIcon(const QString& screenName, const QImage& image)
{
    if (image.isNull())
        m_icons.remove(PeerKey::of(screenName));
    else
        m_icons.insert(PeerKey::of(screenName), image);
    // Rows read the pictures when painted.
    m_tree->viewport()->update();
}

void BuddyListWindow::clearBuddyIcons()
{
    m_icons.clear();
    m_tree->viewport()->update();
}

void BuddyListWindow::showAddBuddyDialog()
{
    emit addBuddyRequested();
}

// There is no equality check here, so repeating the current choice still rebuilds.
void BuddyListWindow::setAlphabeticalSort(bool alphabetical)
{
    m_look.alphabetical = alphabetical;
    scheduleRebuild();
}

void BuddyListWindow::setCompactRows(bool compact)
{
    if (m_look.compact == compact)
        return;
    m_look.compact = compact;
    // The style sheet's minimum row height would keep compact rows tall.
    setStyleSheet(pageStyleSheet(compact ? CompactRowHeight : RowHeight));
    scheduleRebuild();
}

void BuddyListWindow::setScreenNameWithAlias(bool shown)
{
    if (m_look.screenNameWithAlias == shown)
        return;
    m_look.screenNameWithAlias = shown;
    scheduleRebuild();
}

void BuddyListWindow::setOfflineGroup(bool gathered)
{
    if (m_look.offlineGroup == gathered)
        return;
    m_look.offlineGroup = gathered;
    scheduleRebuild();
}

// Stack-allocated menu; exec blocks at the cursor until a choice is made or the menu is dismissed.
void BuddyListWindow::showSortMenu()
{
    QMenu menu(this);
    connect(menu.addAction(tr("Online first")), &QAction::triggered, this, [this] { setAlphabeticalSort(false); });
    connect(menu.addAction(tr("A–Z")), &QAction::triggered, this, [this] { setAlphabeticalSort(true); });
    menu.exec(QCursor::pos());
}

void BuddyListWindow::showRenameGroupDialog(QTreeWidgetItem* item)
{
    // The offline group carries no GroupNameRole, so it cannot be renamed here.
    if (!item || item->type() == BuddyRowItem::Type || !item->data(0, GroupNameRole).isValid())
        return;
    const QString oldName = item->data(0, GroupNameRole).toString();
    bool ok = false;
    const QString newName = QInputDialog::getText(this, tr("Rename group"), tr("Group name:"), QLineEdit::Normal,
                                                  oldName, &ok)
                                .trimmed();
    if (!ok || newName.isEmpty() || newName == oldName)
        return;
    // Only records whose group field equals the old name exactly are changed; the change is local,
    // and no signal is emitted.
    for (Buddy& buddy : m_buddies) {
        if (buddy.group == oldName)
            buddy.group = newName;
    }
    scheduleRebuild();
}

void BuddyListWindow::refreshHeader()
{
    // Example: "alice  •  Online  •  Good"; without an account the placeholder "Screen name" is
    // used.
    m_subtitle->setFullText(QStringLiteral("%1  •  %2  •  %3")
                            .arg(m_account.isEmpty() ? tr("Screen name") : m_account, connectionWord(),
                                 shownQuality()));
    QString color = Palette::error;
    // Matching is case-insensitive: "good" gives the accent colour, "FAIR" the away colour, and
    // any other value the error colour.
    if (m_quality.compare(QLatin1String("Good"), Qt::CaseInsensitive) == 0)
        color = Palette::accent;
    else if (m_quality.compare(QLatin1String("Fair"), Qt::CaseInsensitive) == 0)
        color = Palette::away;
    m_qualityButton->setProperty("qualityColor", color);
    m_qualityButton->setStyleSheet(
        QStringLiteral("QToolButton{background:transparent;border:none;font-size:17px;color:%1;}").arg(color));
}

// The match here is exact, unlike the colour choice in refreshHeader: "good" is shown untranslated
// yet still coloured as Good.
QString BuddyListWindow::shownQuality() const
{
    // Names spelt otherwise are shown as given.
    if (m_quality == QLatin1String("Good"))
        return tr("Good");
    if (m_quality == QLatin1String("Fair"))
        return tr("Fair");
    if (m_quality == QLatin1String("Poor"))
        return tr("Poor");
    return m_quality;
}

void BuddyListWindow::showConnectionDetails()
{
    // The tooltip is placed just below the button; its text is also kept in the "details"
    // property.
    const QString text = tr("Connection quality: %1\nAccount: %2\n%3\n%4")
                             .arg(shownQuality(), m_account.isEmpty() ? tr("Screen name") : m_account,
                                  connectionWord(), ConnectionSecurity::label(m_encrypted));
    m_qualityButton->setProperty("details", text);
    QToolTip::showText(m_qualityButton->mapToGlobal(QPoint(0, m_qualityButton->height())), plainToolTip(text),
                       m_qualityButton);
}

// The flag records that work is waiting; at most one queued flushPending is posted until it runs.
// Example: fifty setter calls within one event-loop turn lead to one rebuild.
void BuddyListWindow::scheduleRebuild()
{
    m_rebuildPending = true;
    if (m_flushPosted)
        return;
    m_flushPosted = true;
    QMetaObject::invokeMethod(this, &BuddyListWindow::flushPending, Qt::QueuedConnection);
}

// Presence changes are already in their rows; re-sorting and repainting waits
// a few frames so a sign-on burst spread over many socket reads costs a handful
// of refreshes instead of one per read.
void BuddyListWindow::scheduleResort(QTreeWidgetItem* group)
{
    // A null group is skipped; a buddy row always has a group parent.
    if (group)
        m_unsortedGroups.insert(group);
    // A posted flush will rebuild the whole tree anyway, and a running timer keeps its first
    // deadline.
    if (!m_flushPosted && !m_resortTimer.isActive())
        m_resortTimer.start();
}

// Runs at most once per turn of the event loop, however many changes came in.
void BuddyListWindow::flushPending()
{
    m_flushPosted = false;
    // Stopped so that a queued flush and the timer never both act on the same changes.
    m_resortTimer.stop();
    // A rebuild supersedes any pending re-sorts; rebuild clears m_unsortedGroups itself.
    if (m_rebuildPending) {
        rebuild();
        return;
    }
    for (QTreeWidgetItem* group : std::as_const(m_unsortedGroups))
        group->sortChildren(0, Qt::AscendingOrder);
    m_unsortedGroups.clear();
    m_tree->viewport()->update();
    // m_shownOnline may have moved in updatePresence since the last rebuild.
    m_count->setText(tr("Buddies (%1/%2)").arg(m_shownOnline).arg(m_shownCount));
}

bool BuddyListWindow::passesFilter(const Buddy& buddy) const
{
    // The search text is trimmed and matched case-insensitively as a substring of the screen name,
    // alias or stored group. An empty filter passes everyone. A buddy with an empty group does not
    // match "Buddies".
    const QString filter = m_search->text().trimmed();
    return filter.isEmpty() || buddy.screenName.contains(filter, Qt::CaseInsensitive)
        || buddy.alias.contains(filter, Qt::CaseInsensitive) || buddy.group.contains(filter, Qt::CaseInsensitive);
}

void BuddyListWindow::rebuild()
{
    m_rebuildPending = false;
    m_unsortedGroups.clear();
    m_rows.clear();

    QList<int> shown;
    shown.reserve(m_buddies.size());
    for (int i = 0; i < m_buddies.size(); ++i) {
        if (passesFilter(m_buddies.at(i)))
            shown.append(i);
    }
    const bool alphabetical = m_look.alphabetical;
    // Ordered by group (case-insensitive), then, inside a group, online buddies first unless
    // alphabetical, then by display name. stable_sort keeps list order when names tie.
    std::stable_sort(shown.begin(), shown.end(), [this, alphabetical](int ia, int ib) {
        const Buddy& a = m_buddies.at(ia);
        const Buddy& b = m_buddies.at(ib);
        const int groups = a.group.compare(b.group, Qt::CaseInsensitive);
        if (groups != 0)
            return groups < 0;
        if (alphabetical || a.online == b.online)
            return displayName(a).compare(displayName(b), Qt::CaseInsensitive) < 0;
        // Reached only when online states differ: a comes first exactly when a is the online one.
        return a.online;
    });

    m_shownCount = int(shown.size());
    m_shownOnline = 0;
    // Groups follow the plain case-sensitive order of their names; the
    // offline group, when asked for, comes after all of them.
    QMap<QString, QList<int>> buckets;
    QList<int> offline;
    for (int i : shown) {
        const bool online = m_buddies.at(i).online;
        m_shownOnline += online ? 1 : 0;
        if (m_look.offlineGroup && !online)
            offline.append(i);
        else
            buckets[groupOf(m_buddies.at(i))].append(i);
    }
    struct Shown
    {
        QString name;
        QList<int> members;
        // false marks the offline group, which gets no GroupNameRole and therefore no rename or
        // delete actions.
        bool serverGroup = true;
    };
    QList<Shown> ordered;
    // A group nobody is in yet still has its row while nothing is searched
    // for, or a group just made could not be seen.
    bool emptyGroupShown = false;
    if (m_search->text().trimmed().isEmpty()) {
        // Filled is taken over all buddies, not only shown ones, so a group whose members were all
        // moved into the offline group gets no empty row.
        QSet<QString> filled;
        for (const Buddy& buddy : std::as_const(m_buddies))
            filled.insert(groupOf(buddy));
        for (const QString& name : std::as_const(m_groups)) {
            if (filled.contains(name) || buckets.contains(name))
                continue;
            buckets.insert(name, {});
            // The default group alone is no reason to leave the empty-list hint.
            emptyGroupShown = emptyGroupShown || name != defaultGroup;
        }
    }
    for (auto it = buckets.cbegin(); it != buckets.cend(); ++it)
        ordered.append({it.key(), it.value(), true});
    if (!offline.isEmpty())
        ordered.append({offlineGroupName(), offline, false});
    m_count->setText(tr("Buddies (%1/%2)").arg(m_shownOnline).arg(m_shownCount));

    // Repainting is held off while hundreds of items are cleared and added.
    m_tree->setUpdatesEnabled(false);
    m_tree->clear();
    QList<QTreeWidgetItem*> groups;
    QFont groupFont = m_tree->font();
    groupFont.setWeight(QFont::Bold);
    const int groupHeight = m_look.compact ? CompactRowHeight : 38;
    for (const Shown& shownGroup : std::as_const(ordered)) {
        const QList<int>& members = shownGroup.members;
        auto* group = new QTreeWidgetItem;
        // Example: "Friends (3)"; showGroupArrow puts the arrow in front of it.
        group->setData(0, GroupTitleRole, QStringLiteral("%1 (%2)").arg(shownGroup.name).arg(members.size()));
        // The prefix keeps a server group literally named "offline" apart from the offline group's
        // key.
        group->setData(0, GroupKeyRole,
                      shownGroup.serverGroup ? QStringLiteral("group:") + shownGroup.name : QStringLiteral("offline"));
        if (shownGroup.serverGroup)
            group->setData(0, GroupNameRole, shownGroup.name);
        // A group row is a heading that folds, never a selection: selected, its
        // light text would sit on the selection colour.
        group->setFlags(Qt::ItemIsEnabled);
        group->setFont(0, groupFont);
        group->setForeground(0, QColor(Palette::disabledAccent));
        group->setSizeHint(0, QSize(0, groupHeight));
        QList<QTreeWidgetItem*> rows;
        rows.reserve(members.size());
        for (int i : members) {
            // Rows keep pointers to the look, verified and icon containers, which this window
            // owns; those setters therefore only need a repaint.
            auto* row = new BuddyRowItem(m_buddies.at(i), &m_look, &m_verified, &m_icons);
            const QString key = PeerKey::of(m_buddies.at(i).screenName);
            // Only the record that m_index names is reachable for presence updates. Example:
            // duplicates at 0 and 3 both get rows, but only row 0 is mapped.
            if (m_index.value(key, -1) == i)
                m_rows.insert(key, row);
            rows.append(row);
        }
        // Children are added in one batch before the group joins the tree.
        group->addChildren(rows);
        groups.append(group);
    }
    m_tree->addTopLevelItems(groups);
    // setExpanded takes effect only once an item is in a tree, so folding is restored after
    // addTopLevelItems.
    for (QTreeWidgetItem* group : std::as_const(groups)) {
        const bool folded = m_foldedGroups.contains(group->data(0, GroupKeyRole).toString());
        group->setExpanded(!folded);
        showGroupArrow(group);
    }
    m_tree->setUpdatesEnabled(true);
    // The hint shows only when no buddy passes the filter and no group other than the default one
    // was added empty.
    m_stack->setCurrentWidget(shown.isEmpty() && !emptyGroupShown ? static_cast<QWidget*>(m_empty) : m_tree);
}

void BuddyListWindow::groupFolded(QTreeWidgetItem* group, bool folded)
{
    // Buddy rows have a parent and are ignored; only group rows fold.
    if (!group || group->parent())
        return;
    // Fold state is stored by group key, not by item, because rebuild replaces every item.
    const QString key = group->data(0, GroupKeyRole).toString();
    if (folded)
        m_foldedGroups.insert(key);
    else
        m_foldedGroups.remove(key);
    showGroupArrow(group);
}

void BuddyListWindow::showGroupArrow(QTreeWidgetItem* group)
{
    const QString arrow = group->isExpanded() ? QStringLiteral("⌄") : QStringLiteral("›");
    // The arrow is baked into the item text, so it must be rewritten on every expand or collapse.
    group->setText(0, QStringLiteral("%1  %2").arg(arrow, group->data(0, GroupTitleRole).toString()));
}

QMenu* BuddyListWindow::contextMenuFor(QTreeWidgetItem* item)
{
    // Parented to this window for placement; the caller deletes it after use.
    auto* menu = new QMenu(this);
    auto addNewGroup = [this, menu] {
        connect(menu->addAction(tr("New group…")), &QAction::triggered, this, &BuddyListWindow::createGroupRequested);
    };
    // Empty space and the offline group offer only "New group…"; server groups also get rename and
    // delete.
    if (!item || item->type() != BuddyRowItem::Type) {
        // The offline group is no server group: nothing to rename or delete.
        if (item && item->data(0, GroupNameRole).isValid()) {
            const QString group = item->data(0, GroupNameRole).toString();
            connect(menu->addAction(tr("Rename…")), &QAction::triggered, this,
                    [this, group] { emit renameGroupRequested(group); });
            connect(menu->addAction(tr("Delete group…")), &QAction::triggered, this,
                    [this, group] { emit deleteGroupRequested(group); });
            menu->addSeparator();
        }
        addNewGroup();
        return menu;
    }
    const QString name = item->data(0, ScreenNameRole).toString();
    // -1 for an unknown name leaves currentGroup empty, so no "Move to" entry is disabled.
    const int record = m_index.value(PeerKey::of(name), -1);
    const QString currentGroup = record >= 0 ? groupOf(m_buddies.at(record)) : QString();
    connect(menu->addAction(tr("Profile")), &QAction::triggered, this, [this, name] { emit openProfileRequested(name); });
    connect(menu->addAction(tr("Send Message")), &QAction::triggered, this, [this, name] { emit openChatRequested(name); });
    connect(menu->addAction(tr("Alias…")), &QAction::triggered, this, [this, name] { emit aliasRequested(name); });
    QMenu* move = menu->addMenu(tr("Move to"));
    // Without server groups, the menu falls back to the groups the buddies use, in first-seen
    // order.
    QStringList groups = m_groups;
    if (groups.isEmpty()) {
        for (const Buddy& buddy : std::as_const(m_buddies)) {
            if (!groups.contains(groupOf(buddy)))
                groups.append(groupOf(buddy));
        }
    }
    for (const QString& group : std::as_const(groups)) {
        QAction* action = move->addAction(group);
        // The buddy's own group stays listed but cannot be chosen.
        action->setEnabled(group != currentGroup);
        connect(action, &QAction::triggered, this, [this, name, group] { emit moveRequested(name, group); });
    }
    // The submenu is disabled when there is no group to offer.
    move->setEnabled(!move->isEmpty());
    // The label follows the current state, and the signal carries the state being asked for:
    // blocked gives Unblock and emits false.
    const bool blocked = m_blocked.contains(PeerKey::of(name));
    connect(menu->addAction(blocked ? tr("Unblock") : tr("Block")), &QAction::triggered, this,
            [this, name, blocked] { emit blockRequested(name, !blocked); });
    menu->addSeparator();
    connect(menu->addAction(tr("Remove")), &QAction::triggered, this, [this, name] { emit removeBuddyRequested(name); });
    return menu;
}
