#include "ui/chatswindow.h"

#include "oscar/peerkey.h"
#include "ui/palette.h"
#include "ui/windowfit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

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

} // namespace

ChatsWindow::ChatsWindow(QWidget* parent)
    : QWidget(parent)
{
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
    connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, this, [this] {
        m_search->setFocus(Qt::ShortcutFocusReason);
        m_search->selectAll();
    });
    tools->addWidget(m_search, 1);
    auto* bookmarked = toolButton(QStringLiteral("★"), tr("Bookmarked messages only"), true);
    auto* archived = toolButton(QStringLiteral("▣"), tr("Show archived conversations"), true);
    auto* markRead = toolButton(QStringLiteral("✓"), tr("Mark all conversations read"), false);
    auto* unreadFirst = toolButton(QStringLiteral("●"), tr("Unread conversations first"), true);
    unreadFirst->setChecked(true);
    auto* exportHistory = toolButton(QStringLiteral("⇩"), tr("Export history"), false);
    for (QToolButton* b : {bookmarked, archived, markRead, unreadFirst, exportHistory})
        tools->addWidget(b);
    column->addLayout(tools);

    m_list = new QListWidget;
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setTextElideMode(Qt::ElideRight);
    column->addWidget(m_list, 1);

    m_empty = new QLabel(tr("No chat history yet"), m_list->viewport());
    m_empty->setObjectName(QStringLiteral("empty"));
    m_empty->setAlignment(Qt::AlignCenter);

    connect(m_search, &QLineEdit::textChanged, this, &ChatsWindow::rebuild);
    connect(bookmarked, &QToolButton::toggled, this, [this](bool on) {
        m_bookmarkedOnly = on;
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
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        emit openConversationRequested(item->data(Qt::UserRole).toString());
    });

    rebuild();
}

QString ChatsWindow::keyFor(const QString& peer)
{
    return PeerKey::of(peer);
}

void ChatsWindow::upsertConversation(const ChatsWindow::Conversation& row)
{
    m_rows.insert(keyFor(row.peer), row);
    rebuild();
}

void ChatsWindow::setUnread(const QString& peer, int count)
{
    auto it = m_rows.find(keyFor(peer));
    if (it == m_rows.end())
        return;
    it->unread = count;
    rebuild();
}

void ChatsWindow::markAllRead()
{
    for (Conversation& row : m_rows)
        row.unread = 0;
    rebuild();
    emit allMarkedRead();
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
    const QString filter = m_search->text().trimmed();
    QList<const Conversation*> shown;
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        const Conversation& row = it.value();
        if (row.archived && !m_showArchived)
            continue;
        if (m_bookmarkedOnly && !m_bookmarked.contains(it.key()))
            continue;
        if (!filter.isEmpty() && !row.peer.contains(filter, Qt::CaseInsensitive)
            && !row.displayName.contains(filter, Qt::CaseInsensitive)
            && !row.lastMessage.contains(filter, Qt::CaseInsensitive))
            continue;
        shown.append(&row);
    }
    const bool unreadFirst = m_unreadFirst;
    std::stable_sort(shown.begin(), shown.end(), [unreadFirst](const Conversation* a, const Conversation* b) {
        if (a->pinned != b->pinned)
            return a->pinned;
        if (unreadFirst && a->unread != b->unread)
            return a->unread > b->unread;
        return a->displayName.compare(b->displayName, Qt::CaseInsensitive) < 0;
    });

    m_list->clear();
    for (const Conversation* row : shown) {
        const QString name = row->displayName.isEmpty() ? row->peer : row->displayName;
        const QString badge = row->unread > 0 ? QStringLiteral("  [%1]").arg(row->unread) : QString();
        auto* item = new QListWidgetItem(QStringLiteral("%1%2\n%3").arg(name, badge, row->lastMessage.left(70)));
        item->setData(Qt::UserRole, row->peer);
        item->setSizeHint(QSize(0, 62));
        m_list->addItem(item);
    }
    m_empty->setVisible(shown.isEmpty());
    placeEmptyState();
}

void ChatsWindow::placeEmptyState()
{
    if (!m_empty->isVisibleTo(m_list->viewport()))
        return;
    m_empty->setGeometry(m_list->viewport()->rect());
    m_empty->raise();
}

void ChatsWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeEmptyState();
}
