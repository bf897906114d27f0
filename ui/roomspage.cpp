/*
 * Lists the joined rooms with their activity, above a bar of favourite and recent rooms kept
 * across runs in QSettings. Rooms are keyed by keyFor(cookie), the cookie trimmed and lower-cased.
 * m_rooms holds joined rooms, m_favorites the current account's starred rooms, m_recent the recent
 * keys newest first with details in m_recentInfo, and m_leftThisRun the rooms left since start.
 * upsertRoom, removeRoom, updateActivity, setRoomStatus, toggleFavorite and setAccount change
 * these collections, then call rebuild, which recreates every row and bar button. Recent rooms
 * load in the constructor; favourites are loaded and saved only once setAccount gives a non-empty
 * account.
 */
#include "ui/roomspage.h"

#include "ui/enterkey.h"
#include "ui/joinroomdialog.h"
#include "ui/palette.h"
#include "ui/plaintooltip.h"
#include "oscar/peerkey.h"
#include "oscar/settingskeys.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString pageStyleSheet()
{
    // %1 to %9 are background, text, muted, accent, card, header, border, font family and
    // on-accent colour, matched by number.
    return QStringLiteral(
               "QWidget#roomsPage{background:%1;color:%2;font-family:'%8';font-size:14px;}"
               "QLabel#intro,QLabel#status{color:%3;font-size:11px;}"
               "QLabel#section{font-weight:600;color:%2;}"
               "QPushButton#joinRoom{background:%4;color:%9;border:none;border-radius:4px;padding:9px 12px;"
               "font-weight:600;}"
               "QListWidget{background:%1;border:none;}"
               "QListWidget::item{background:%5;border-bottom:1px solid %6;}"
               "QPushButton#recent{background:%5;color:%2;border:1px solid %7;border-radius:10px;padding:5px 8px;}"
               "QToolButton#roomAction{background:transparent;border:none;color:%3;font-size:17px;padding:4px;}")
        .arg(Palette::background, Palette::text, Palette::muted,
             Palette::accent, Palette::card, Palette::header,
             Palette::border, Palette::fontFamily, Palette::onAccent);
}

// One glyph for public rooms and another for private ones, used both in rows and on bar buttons.
QString typeGlyph(bool publicRoom)
{
    return publicRoom ? QStringLiteral("◎") : QStringLiteral("◆");
}

// An Ignored horizontal policy lets the label get narrower than its text, which is then cut off
// instead of widening the row.
QLabel* shrinkable(QLabel* label)
{
    label->setMinimumWidth(0);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// Each account's favourites get their own settings array under the shared group prefix.
QString favoritesKey(const QString& account)
{
    return SettingsKeys::favoriteRoomsGroup + account;
}

// Entries whose cookie is blank after trimming, or whose name is empty, are skipped. The rest keep
// their stored order.
QList<RoomsPage::Room> readRooms(QSettings& settings, const QString& array)
{
    QList<RoomsPage::Room> rooms;
    const int count = settings.beginReadArray(array);
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        RoomsPage::Room room;
        room.cookie = settings.value(QStringLiteral("cookie")).toString();
        room.name = settings.value(QStringLiteral("name")).toString();
        room.publicRoom = settings.value(QStringLiteral("public")).toBool();
        if (!RoomsPage::keyFor(room.cookie).isEmpty() && !room.name.isEmpty())
            rooms.append(room);
    }
    settings.endArray();
    return rooms;
}

// Works for both a list and a map of Remembered, because iterating either yields the values.
template <typename Rooms>
void writeRooms(QSettings& settings, const QString& array, const Rooms& rooms)
{
    // The old array is removed first, so a shorter new list leaves no stale entries past its end.
    settings.remove(array);
    settings.beginWriteArray(array, int(rooms.size()));
    int i = 0;
    for (const auto& room : rooms) {
        settings.setArrayIndex(i++);
        settings.setValue(QStringLiteral("cookie"), room.cookie);
        settings.setValue(QStringLiteral("name"), room.name);
        settings.setValue(QStringLiteral("public"), room.publicRoom);
    }
    settings.endArray();
}

} // namespace

RoomsPage::RoomsPage(QWidget* parent)
    : QWidget(parent)
{
    // Registers Room with Qt's meta-type system.
    qRegisterMetaType<RoomsPage::Room>();
    setObjectName(QStringLiteral("roomsPage"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(pageStyleSheet());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(0);

    auto* intro = new QLabel(tr("AIM-compatible chat rooms use native OSCAR ChatNav and Dora services."));
    intro->setObjectName(QStringLiteral("intro"));
    intro->setAlignment(Qt::AlignCenter);
    intro->setWordWrap(true);
    column->addWidget(intro);
    column->addSpacing(8);

    auto* join = new QPushButton(tr("+   Join or Create Room"));
    join->setObjectName(QStringLiteral("joinRoom"));
    join->setCursor(Qt::PointingHandCursor);
    connect(join, &QPushButton::clicked, this, &RoomsPage::showJoinDialog);
    column->addWidget(join);
    column->addSpacing(12);

    m_section = new QLabel(tr("Favorites & Recent"));
    m_section->setObjectName(QStringLiteral("section"));
    column->addWidget(m_section);
    column->addSpacing(6);
    m_bar = new QWidget;
    m_bar->setObjectName(QStringLiteral("favoritesBar"));
    m_barLayout = new QHBoxLayout(m_bar);
    m_barLayout->setContentsMargins(0, 0, 0, 0);
    m_barLayout->setSpacing(6);
    column->addWidget(m_bar);
    column->addSpacing(10);

    m_stack = new QStackedWidget;
    m_list = new QListWidget;
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setTextElideMode(Qt::ElideRight);
    // Double click and Enter both open the room by the cookie that rebuild stores under
    // Qt::UserRole.
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        emit openRoomRequested(item->data(Qt::UserRole).toString());
    });
    EnterKey::onEnter(m_list, [this](const QModelIndex& index) {
        emit openRoomRequested(index.data(Qt::UserRole).toString());
    });
    m_stack->addWidget(m_list);

    m_empty = new QWidget;
    m_empty->setObjectName(QStringLiteral("emptyState"));
    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->setContentsMargins(12, 12, 12, 12);
    emptyColumn->addStretch();
    auto* glyph = new QLabel(QStringLiteral("◉"));
    glyph->setAlignment(Qt::AlignCenter);
    glyph->setStyleSheet(QStringLiteral("font-size:42px;color:%1;").arg(Palette::muted));
    emptyColumn->addWidget(glyph);
    emptyColumn->addSpacing(8);
    auto* none = new QLabel(tr("No joined chat rooms"));
    none->setAlignment(Qt::AlignCenter);
    none->setStyleSheet(QStringLiteral("color:%1;").arg(Palette::muted));
    emptyColumn->addWidget(none);
    auto* explain = new QLabel(tr("Private rooms can be created by name.\nPublic rooms must already exist on the server."));
    explain->setAlignment(Qt::AlignCenter);
    explain->setStyleSheet(QStringLiteral("color:%1;font-size:11px;").arg(Palette::muted));
    emptyColumn->addWidget(explain);
    emptyColumn->addStretch();
    m_stack->addWidget(m_empty);
    column->addWidget(m_stack, 1);

    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->hide();
    column->addWidget(m_status);

    // Recent rooms are read before the first rebuild; favourites wait for setAccount.
    loadRemembered();
    rebuild();
}

QString RoomsPage::keyFor(const QString& text)
{
    // " Lobby " and "lobby" give the same key. A cookie that is only whitespace gives an empty
    // key, which readRooms rejects.
    return text.trimmed().toLower();
}

void RoomsPage::upsertRoom(const RoomsPage::Room& incoming)
{
    const QString key = keyFor(incoming.cookie);
    Room room = incoming;
    // A starred room that is joined again (after leaving, or in a later run)
    // keeps its star; an update of a room that is joined now replaces the flag.
    if (!m_rooms.contains(key) && m_favorites.contains(key))
        room.favorite = true;
    m_rooms.insert(key, room);
    // Favourites are written only when the starred record actually changed.
    if (rememberFavorite(key, room))
        saveFavorites();
    // Joining again clears the left mark, so the room can appear in the bar again.
    m_leftThisRun.remove(key);
    // The key moves to the front. Past recentLimit the oldest keys are dropped together with their
    // details; for a limit of N, the (N+1)th distinct room pushes out the oldest.
    m_recent.removeAll(key);
    m_recent.prepend(key);
    while (m_recent.size() > recentLimit)
        m_recentInfo.remove(m_recent.takeLast());
    // Details are stored after trimming, so the room just joined always keeps its current name and
    // type.
    m_recentInfo.insert(key, Remembered{room.cookie, room.name, room.publicRoom});
    saveRemembered();
    rebuild();
}

void RoomsPage::removeRoom(const QString& cookie)
{
    const QString key = keyFor(cookie);
    // Only a room that was actually joined is marked as left; rebuild runs either way.
    if (m_rooms.remove(key) > 0)
        m_leftThisRun.insert(key);
    rebuild();
}

void RoomsPage::updateActivity(const QString& cookie, int people, int unread, const QString& lastMessage)
{
    auto it = m_rooms.find(keyFor(cookie));
    if (it == m_rooms.end())
        return;
    // An unchanged update skips rebuild, which would otherwise recreate every row.
    if (it->people == people && it->unread == unread && it->lastMessage == lastMessage)
        return;
    it->people = people;
    it->unread = unread;
    it->lastMessage = lastMessage;
    rebuild();
}

void RoomsPage::setRoomStatus(const QString& cookie, const QString& status)
{
    auto it = m_rooms.find(keyFor(cookie));
    if (it == m_rooms.end() || it->status == status)
        return;
    it->status = status;
    rebuild();
}

std::optional<RoomsPage::Room> RoomsPage::room(const QString& cookie) const
{
    const auto it = m_rooms.constFind(keyFor(cookie));
    if (it == m_rooms.cend())
        return std::nullopt;
    // Returns a copy; changing it does not affect the page.
    return *it;
}

void RoomsPage::setLastActionStatus(const QString& text)
{
    m_status->setText(text);
    // Blank or whitespace-only text hides the status line.
    m_status->setVisible(!text.trimmed().isEmpty());
}

void RoomsPage::showJoinDialog()
{
    JoinRoomDialog dialog(this);
    // A join is asked for only when the dialog is accepted with a non-empty name.
    if (dialog.exec() == QDialog::Accepted && !dialog.roomName().isEmpty())
        emit joinRoomRequested(dialog.roomName(), dialog.publicRoom());
}

void RoomsPage::setAccount(const QString& screenName)
{
    const QString account = PeerKey::of(screenName);
    // The same account, in the form PeerKey::of gives, reloads nothing.
    if (account == m_account)
        return;
    m_account = account;
    loadFavorites();
    // Each joined room's star is reset from the new account's favourites.
    for (auto it = m_rooms.begin(); it != m_rooms.end(); ++it)
        it->favorite = m_favorites.contains(it.key());
    rebuild();
}

// Returns whether m_favorites changed. An unstarred room is removed, which is true only if it was
// there. A starred room is inserted unless an identical record is already kept.
bool RoomsPage::rememberFavorite(const QString& key, const Room& room)
{
    const Remembered kept{room.cookie, room.name, room.publicRoom};
    if (!room.favorite)
        return m_favorites.remove(key) > 0;
    const auto it = m_favorites.constFind(key);
    if (it != m_favorites.cend() && it->cookie == kept.cookie && it->name == kept.name
        && it->publicRoom == kept.publicRoom)
        return false;
    m_favorites.insert(key, kept);
    return true;
}

void RoomsPage::toggleFavorite(const QString& key)
{
    auto it = m_rooms.find(key);
    if (it == m_rooms.end())
        return;
    it->favorite = !it->favorite;
    const Room room = *it;
    // The result is ignored: a toggle always changes the star, so favourites are always saved.
    rememberFavorite(key, room);
    saveFavorites();
    emit favoriteChanged(room.cookie, room.favorite);
    rebuild();
}

void RoomsPage::rebuild()
{
    rebuildFavoritesBar();

    // Clearing the list deletes its items and their row widgets, including any star button still
    // being clicked, hence the queued connection in rowWidget.
    m_list->clear();
    QList<Room> rooms = m_rooms.values();
    // Sorted by name ignoring case; a stable sort keeps equal names in m_rooms order.
    std::stable_sort(rooms.begin(), rooms.end(), [](const Room& a, const Room& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    for (const Room& room : rooms) {
        auto* item = new QListWidgetItem(m_list);
        item->setData(Qt::UserRole, room.cookie);
        // Every row is 62 pixels tall, whatever its lines.
        item->setSizeHint(QSize(0, 62));
        m_list->setItemWidget(item, rowWidget(room));
    }
    // The empty-state panel replaces the list when no room is joined.
    m_stack->setCurrentWidget(rooms.isEmpty() ? m_empty : static_cast<QWidget*>(m_list));
}

QWidget* RoomsPage::rowWidget(const Room& room)
{
    auto* row = new QWidget;
    row->setMinimumWidth(0);
    row->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(6, 7, 4, 7);
    layout->setSpacing(8);

    auto* icon = new QLabel(typeGlyph(room.publicRoom));
    icon->setObjectName(QStringLiteral("roomIcon"));
    icon->setFixedWidth(22);
    icon->setAlignment(Qt::AlignCenter);
    // The glyph uses the accent colour when the room is joined and the muted colour otherwise.
    icon->setStyleSheet(QStringLiteral("font-size:18px;color:%1;").arg(room.joined ? Palette::accent : Palette::muted));
    layout->addWidget(icon);

    auto* text = new QVBoxLayout;
    text->setSpacing(1);
    auto* name = shrinkable(new QLabel(room.name));
    name->setObjectName(QStringLiteral("roomName"));
    name->setTextFormat(Qt::PlainText);
    name->setStyleSheet(QStringLiteral("font-weight:600;color:%1;").arg(Palette::text));
    // %n takes the plural from people. %1 is Public or Private, and %2 the room's status, or
    // "Joined" when the status is empty.
    auto* detail = shrinkable(new QLabel(tr("%1 • %n people • %2", nullptr, room.people)
                                             .arg(room.publicRoom ? tr("Public") : tr("Private"),
                                                  room.status.isEmpty() ? tr("Joined") : room.status)));
    detail->setObjectName(QStringLiteral("roomDetail"));
    detail->setTextFormat(Qt::PlainText);
    detail->setStyleSheet(QStringLiteral("color:%1;font-size:11px;").arg(Palette::muted));
    text->addWidget(name);
    text->addWidget(detail);
    if (!room.lastMessage.isEmpty()) {
        // Peer text: plain, one line, cut at the row's end.
        auto* last = shrinkable(new QLabel(room.lastMessage.simplified()));
        last->setObjectName(QStringLiteral("roomLastMessage"));
        last->setTextFormat(Qt::PlainText);
        last->setStyleSheet(QStringLiteral("color:%1;font-size:11px;").arg(Palette::text));
        text->addWidget(last);
    }
    layout->addLayout(text, 1);

    const QString key = keyFor(room.cookie);
    auto* star = new QToolButton;
    star->setObjectName(QStringLiteral("favoriteStar"));
    star->setText(room.favorite ? QStringLiteral("★") : QStringLiteral("☆"));
    star->setStyleSheet(QStringLiteral("QToolButton{background:transparent;border:none;font-size:18px;color:%1;}")
                            .arg(room.favorite ? Palette::away : Palette::muted));
    star->setToolTip(room.favorite ? tr("Remove from favorites") : tr("Add to favorites"));
    star->setAccessibleName(star->toolTip());
    star->setCursor(Qt::PointingHandCursor);
    // Queued: the click rebuilds the list, which deletes this very button.
    connect(star, &QToolButton::clicked, this, [this, key] { toggleFavorite(key); }, Qt::QueuedConnection);
    layout->addWidget(star);

    // The badge appears only for a positive unread count.
    if (room.unread > 0) {
        auto* badge = new QLabel(QString::number(room.unread));
        badge->setObjectName(QStringLiteral("unreadBadge"));
        badge->setAlignment(Qt::AlignCenter);
        badge->setMinimumSize(22, 22);
        badge->setFixedHeight(22);
        badge->setStyleSheet(
            QStringLiteral("color:%1;background:%2;border-radius:11px;").arg(Palette::onAccent, Palette::accent));
        layout->addWidget(badge, 0, Qt::AlignVCenter);
    }

    auto* leave = new QToolButton;
    leave->setObjectName(QStringLiteral("roomAction"));
    leave->setText(QStringLiteral("↪"));
    leave->setToolTip(tr("Leave room"));
    leave->setAccessibleName(tr("Leave room"));
    leave->setCursor(Qt::PointingHandCursor);
    // The cookie is copied into the lambda, so it stays valid however m_rooms changes later.
    const QString cookie = room.cookie;
    connect(leave, &QToolButton::clicked, this, [this, cookie] { emit leaveRoomRequested(cookie); });
    layout->addWidget(leave);
    return row;
}

void RoomsPage::rebuildFavoritesBar()
{
    // Everything is removed, including last time's stretch. That item has no widget, and deleting
    // a null widget does nothing.
    while (QLayoutItem* old = m_barLayout->takeAt(0)) {
        delete old->widget();
        delete old;
    }

    QList<Remembered> shown;
    QSet<QString> collected;
    // Prefers the live details of a joined room, otherwise the remembered ones.
    auto current = [this](const QString& key, const Remembered& fallback) {
        const auto it = m_rooms.constFind(key);
        return it == m_rooms.cend() ? fallback : Remembered{it->cookie, it->name, it->publicRoom};
    };
    // Favourites come first, in m_favorites iteration order.
    for (auto it = m_favorites.cbegin(); it != m_favorites.cend(); ++it) {
        shown.append(current(it.key(), it.value()));
        collected.insert(it.key());
    }
    // Recent rooms follow newest first, skipping any already shown as favourites.
    for (const QString& key : m_recent) {
        if (collected.contains(key))
            continue;
        // Joined now, or remembered from an earlier run and not left since.
        if (!m_rooms.contains(key) && (m_leftThisRun.contains(key) || !m_recentInfo.contains(key)))
            continue;
        shown.append(current(key, m_recentInfo.value(key)));
        collected.insert(key);
    }

    m_section->setVisible(!shown.isEmpty());
    m_bar->setVisible(!shown.isEmpty());
    // The bar holds at most recentLimit buttons, and favourites count toward that limit.
    for (int i = 0; i < shown.size() && i < recentLimit; ++i) {
        const Remembered room = shown.at(i);
        const bool favorite = m_favorites.contains(keyFor(room.cookie));
        auto* button = new QPushButton(QStringLiteral("%1 %2%3").arg(typeGlyph(room.publicRoom),
                                                                    favorite ? QStringLiteral("★ ") : QString(),
                                                                    room.name));
        button->setObjectName(QStringLiteral("recent"));
        button->setToolTip(plainToolTip(tr("Join %1").arg(room.name)));
        button->setAccessibleName(tr("Join %1").arg(room.name));
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this,
                [this, room] { emit joinRoomRequested(room.name, room.publicRoom); });
        m_barLayout->addWidget(button);
    }
    // The trailing stretch keeps the buttons packed to the left.
    m_barLayout->addStretch();
}

// Recent rooms survive restarts, and so do the stars, each account its own.
// Room passphrases live in the secret store; nothing here may write them.
void RoomsPage::loadRemembered()
{
    QSettings settings;
    for (const Room& room : readRooms(settings, SettingsKeys::recentRooms)) {
        const QString key = keyFor(room.cookie);
        // Reading stops at recentLimit. A repeated key keeps its first entry, the newest.
        if (m_recent.size() >= recentLimit)
            break;
        if (m_recent.contains(key))
            continue;
        m_recent.append(key);
        m_recentInfo.insert(key, Remembered{room.cookie, room.name, room.publicRoom});
    }
}

void RoomsPage::loadFavorites()
{
    // Cleared first, so an empty account leaves no stars at all.
    m_favorites.clear();
    if (m_account.isEmpty())
        return;
    QSettings settings;
    const QString own = favoritesKey(m_account);
    // The stars an earlier version kept for every account at once go to the
    // first account that signs on; there is no telling whose they were.
    if (!settings.contains(own + QLatin1String("/size"))
        && settings.contains(SettingsKeys::legacyFavoriteRooms + QLatin1String("/size"))) {
        for (const Room& room : readRooms(settings, SettingsKeys::legacyFavoriteRooms))
            m_favorites.insert(keyFor(room.cookie), Remembered{room.cookie, room.name, room.publicRoom});
        // The old array is removed and the stars are saved under this account, so later loads read
        // only the account's own array.
        settings.remove(SettingsKeys::legacyFavoriteRooms);
        saveFavorites();
        return;
    }
    for (const Room& room : readRooms(settings, own))
        m_favorites.insert(keyFor(room.cookie), Remembered{room.cookie, room.name, room.publicRoom});
}

void RoomsPage::saveRemembered() const
{
    QList<Remembered> recent;
    // m_recent and m_recentInfo are kept in step by upsertRoom and loadRemembered, so each key has
    // its details here.
    for (const QString& key : m_recent)
        recent.append(m_recentInfo.value(key));
    QSettings settings;
    writeRooms(settings, SettingsKeys::recentRooms, recent);
}

void RoomsPage::saveFavorites() const
{
    // Without an account nothing is written, so stars set before sign-on are only kept in memory.
    if (m_account.isEmpty())
        return;
    QSettings settings;
    writeRooms(settings, favoritesKey(m_account), m_favorites);
}
