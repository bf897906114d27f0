/*
 * Builds the signed-in window: a stack of pages above a bottom bar with one navigation button per
 * section, unread badges on the Chats and Rooms buttons, and a tray icon that can stand in for the
 * window. The first six stack entries are the section pages in enum order, so showSection switches
 * by index. Conversation, room and profile pages are appended later by hostPage and shown through
 * presentPage, which moves the highlight without announcing a section. m_current, the buttons'
 * active property and refreshHighlight are kept in step on every switch. Closing, minimizing and
 * the tray menu share m_quitting and trayUsable to choose between hiding the window and really
 * closing it.
 */
#include "ui/mainwindow.h"

#include "ui/buddylistwindow.h"
#include "ui/chatswindow.h"
#include "ui/chatwindow.h"
#include "ui/dashboardpage.h"
#include "ui/infopage.h"
#include "ui/palette.h"
#include "ui/profilepage.h"
#include "ui/roomchatpage.h"
#include "ui/roomspage.h"
#include "ui/settingspage.h"
#include "ui/windowfit.h"
#include "oscar/settingskeys.h"

#include <QAction>
#include <algorithm>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QSettings>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// One button of the navigation bar: the section it opens, a picture character, and a label marked
// for translation in the MainWindow context so that tr(label) finds it at run time.
struct NavigationRow
{
    MainWindow::Section section;
    const char* glyph;
    const char* label;
};

// Listed left to right as the bar shows them; each section's value is also its stack index and
// picks its Ctrl+digit shortcut.
constexpr NavigationRow navigation[] = {
    {MainWindow::Home, "⌂", QT_TRANSLATE_NOOP("MainWindow", "Home")},
    {MainWindow::Buddies, "●", QT_TRANSLATE_NOOP("MainWindow", "Buddies")},
    {MainWindow::Chats, "◆", QT_TRANSLATE_NOOP("MainWindow", "Chats")},
    {MainWindow::Rooms, "▣", QT_TRANSLATE_NOOP("MainWindow", "Rooms")},
    {MainWindow::Info, "i", QT_TRANSLATE_NOOP("MainWindow", "Info")},
    {MainWindow::Settings, "⚙", QT_TRANSLATE_NOOP("MainWindow", "Settings")},
};

// The [active="true"] rule is what refreshHighlight switches on and off by setting the property
// and repolishing the button.
const QString mainStyleSheet =
    QStringLiteral("QWidget#mainWindow{background:%1;color:%2;font-family:'%3';font-size:14px;}"
                   "QWidget#mainNav{background:%4;border-top:1px solid %5;}"
                   "QToolButton#mainNavButton{background:transparent;border:none;color:%6;font-size:11px;"
                   "padding:4px 2px 3px 2px;min-height:43px;}"
                   "QToolButton#mainNavButton[active=\"true\"]{color:%7;font-weight:600;}")
        .arg(Palette::background, Palette::text, Palette::fontFamily, Palette::card, Palette::border,
             Palette::muted, Palette::accent);

// The stack becomes the page's parent, and each page's index is the number of pages added before
// it.
template <typename Page>
Page* addSectionPage(QStackedWidget* stack)
{
    auto* page = new Page(stack);
    stack->addWidget(page);
    return page;
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent)
{
    setWindowTitle(tr("Orvel Dora"));
    setObjectName(QStringLiteral("mainWindow"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(mainStyleSheet);
    // Starts from the size that resizeEvent saved on an earlier run.
    WindowFit::applyResizableSize(this, SettingsKeys::mainWindowSize.read(QSettings()).toSize());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_stack = new QStackedWidget;
    column->addWidget(m_stack, 1);

    // The pages are created in section order, which is also their stack order.
    dashboardPage = addSectionPage<DashboardPage>(m_stack);
    buddyListPage = addSectionPage<BuddyListWindow>(m_stack);
    chatsPage = addSectionPage<ChatsWindow>(m_stack);
    roomsPage = addSectionPage<RoomsPage>(m_stack);
    infoPage = addSectionPage<InfoPage>(m_stack);
    // Settings lands at index 5, which the static_assert in showSection relies on.
    settingsPage = addSectionPage<SettingsPage>(m_stack);

    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("mainNav"));
    bar->setAttribute(Qt::WA_StyledBackground);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(3, 4, 3, 4);
    barRow->setSpacing(0);
    // Each button gets a stretch of 1, so the six share the bar's width equally.
    for (const NavigationRow& row : navigation) {
        auto* button = new QToolButton;
        button->setObjectName(QStringLiteral("mainNavButton"));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setText(QStringLiteral("%1\n%2").arg(QString::fromUtf8(row.glyph), tr(row.label)));
        // Read out as the section's name, without the picture character.
        button->setAccessibleName(tr(row.label));
        button->setToolTip(tr("Show %1").arg(tr(row.label)));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        button->setCursor(Qt::PointingHandCursor);
        barRow->addWidget(button, 1);
        // refreshHighlight, setBadge, placeBadge and navigationButton all look the buttons up here
        // by section.
        m_buttons.insert(row.section, button);
        const Section section = row.section;
        connect(button, &QToolButton::clicked, this, [this, section] { showSection(section); });
    }
    column->addWidget(bar);

    // Over the top right corner of the button, outside its text.
    for (const Section section : {Chats, Rooms}) {
        QToolButton* button = m_buttons.value(section);
        // A child of the button, so it moves with it and placeBadge positions it in the button's
        // own coordinates.
        auto* label = new QLabel(button);
        label->setObjectName(QStringLiteral("unreadBadge"));
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        // Clicks on the badge reach the button beneath it.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setStyleSheet(QStringLiteral("QLabel#unreadBadge{background:%1;color:%2;border-radius:8px;"
                                            "font-size:10px;font-weight:700;padding:0 4px;}")
                                 .arg(Palette::error, Palette::card));
        // Stays hidden until setBadge gets a count above 0.
        label->hide();
        m_badges.insert(section, Badge{label, 0});
        // The window watches the button's resizes so that eventFilter can place the badge again
        // when the bar's width changes.
        button->installEventFilter(this);
    }

    // Read once here; later changes go through setMinimizeToTrayEnabled, which also stores them.
    m_minimizeToTray = SettingsKeys::minimizeToTray.read(QSettings()).toBool();

    // The icon always exists, but it is only shown while minimizing to the tray is on and the
    // desktop has a tray.
    m_tray = new QSystemTrayIcon(windowIcon(), this);
    m_tray->setToolTip(tr("Orvel Dora"));
    auto* trayMenu = new QMenu(this);
    QAction* open = trayMenu->addAction(tr("Open Orvel Dora"));
    open->setObjectName(QStringLiteral("trayOpen"));
    trayMenu->addSeparator();
    QAction* exit = trayMenu->addAction(tr("Exit Orvel Dora"));
    exit->setObjectName(QStringLiteral("trayExit"));
    m_tray->setContextMenu(trayMenu);
    connect(open, &QAction::triggered, this, &MainWindow::openFromTray);
    // m_quitting is set first, so any close of the window from here on is accepted by closeEvent
    // instead of being turned into hiding in the tray.
    connect(exit, &QAction::triggered, this, [this] {
        m_quitting = true;
        m_tray->hide();
        QCoreApplication::quit();
    });
    // A single click or a double click opens the window; other activations, such as opening the
    // context menu, are left to the menu.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
            openFromTray();
    });
    if (m_minimizeToTray && QSystemTrayIcon::isSystemTrayAvailable())
        m_tray->show();

    // Ctrl+1 to Ctrl+6 follow the navigation bar from left to right.
    for (const NavigationRow& row : navigation) {
        // Key_1 plus the section's value: Home (0) gets Ctrl+1, and Rooms (3) gets Ctrl+4.
        auto* key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + int(row.section))), this);
        const Section section = row.section;
        connect(key, &QShortcut::activated, this, [this, section] { showSection(section); });
    }

    // Starts on the buddy list rather than Home, and announces it so that listeners start in step
    // with the window.
    m_current = Buddies;
    m_stack->setCurrentWidget(buddyListPage);
    refreshHighlight();
    emit sectionChanged(Buddies);
}

void MainWindow::openFromTray()
{
    // Without a session there is nothing to show, so the request goes out as a signal instead.
    if (!m_signedIn) {
        emit signInRequested();
        return;
    }
    // Only the minimized bit is cleared, so a maximized window comes back maximized.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    bringToFront();
}

void MainWindow::showSection(Section section)
{
    // Switching by index is only correct while the six section pages are the first six stack
    // entries, in enum order.
    static_assert(Home == 0 && Settings == 5);
    // The redirected section is the one that is highlighted and announced.
    if (section == Home && !m_dashboardEnabled)
        section = Buddies;
    m_current = section;
    m_stack->setCurrentIndex(int(section));
    refreshHighlight();
    emit sectionChanged(section);
}

void MainWindow::setDashboardEnabled(bool enabled)
{
    m_dashboardEnabled = enabled;
    // Only the button is hidden; the dashboard page stays in the stack, so the other sections keep
    // their indices.
    m_buttons.value(Home)->setVisible(enabled);
    // Leave a page that is no longer offered.
    if (!enabled && m_stack->currentWidget() == dashboardPage)
        showSection(Buddies);
}

void MainWindow::addConversation(ChatWindow* window)
{
    // Null is ignored; hosting only appends the page and leaves the shown page as it is.
    if (window)
        hostPage(window);
}

void MainWindow::showConversation(ChatWindow* window)
{
    if (!window)
        return;
    // Highlights Chats, where conversations belong, and brings the window forward before focusing
    // the message field.
    presentPage(window, Chats);
    window->focusMessageInput();
}

bool MainWindow::isConversationVisible(const ChatWindow* window) const
{
    // Checks only which page is current, so this is true even while the main window itself is
    // hidden or minimized.
    return window && m_stack->currentWidget() == window;
}

void MainWindow::addRoomConversation(RoomChatPage* page)
{
    if (page)
        hostPage(page);
}

void MainWindow::showRoomConversation(RoomChatPage* page)
{
    if (page)
        presentPage(page, Rooms);
}

void MainWindow::showProfile(ProfilePage* page)
{
    // The highlight stays on the current section, since a profile can be opened from any of them.
    if (page)
        presentPage(page, m_current);
}

void MainWindow::hostPage(QWidget* page)
{
    // A page that is already hosted keeps its index and is not appended a second time.
    if (m_stack->indexOf(page) < 0)
        m_stack->addWidget(page);
}

// Highlights the section without announcing it: the page shown is not the
// section's own page, so listeners of sectionChanged must not switch to it.
void MainWindow::presentPage(QWidget* page, Section section)
{
    hostPage(page);
    m_stack->setCurrentWidget(page);
    m_current = section;
    refreshHighlight();
    bringToFront();
}

void MainWindow::setBadge(Section section, int count)
{
    const auto it = m_badges.find(section);
    if (it == m_badges.end())
        return;
    // Negative counts clamp to 0; above 99 the badge reads 99+, so a count of 150 shows 99+ while
    // count still holds 150.
    it->count = std::max(0, count);
    it->label->setText(it->count > 99 ? QStringLiteral("99+") : QString::number(it->count));
    it->label->setVisible(it->count > 0);
    // Placed again because the width of the text may have changed.
    placeBadge(section);
    QToolButton* button = m_buttons.value(section);
    // Only Chats and Rooms carry badges; the accessible name gains the count, such as Chats, 3
    // unread, and returns to the bare name at 0.
    const QString name = section == Rooms ? tr("Rooms") : tr("Chats");
    button->setAccessibleName(it->count > 0 ? tr("%1, %n unread", nullptr, it->count).arg(name) : name);
}

int MainWindow::badge(Section section) const
{
    // A section without a badge yields a default Badge, so 0.
    return m_badges.value(section).count;
}

void MainWindow::placeBadge(Section section)
{
    const Badge badge = m_badges.value(section);
    // Sections without a badge entry have a null label and are skipped.
    if (!badge.label)
        return;
    QToolButton* button = m_buttons.value(section);
    badge.label->adjustSize();
    // At least 16 px wide, so a single digit still gives a round badge; its left edge sits 6 px
    // right of the button's middle, so a 120 px button puts it at x 66.
    const int width = std::max(16, badge.label->width());
    badge.label->setGeometry(button->width() / 2 + 6, 2, width, 16);
    badge.label->raise();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Only resizes of badge-carrying buttons matter, and the event is always passed on unconsumed.
    if (event->type() == QEvent::Resize)
        for (auto it = m_badges.cbegin(); it != m_badges.cend(); ++it)
            if (watched == m_buttons.value(it.key()))
                placeBadge(it.key());
    return QWidget::eventFilter(watched, event);
}

void MainWindow::refreshHighlight()
{
    for (auto it = m_buttons.cbegin(); it != m_buttons.cend(); ++it) {
        QToolButton* button = it.value();
        // A style sheet's property selector is only evaluated during polishing, so the button is
        // unpolished and polished again for the new look to apply.
        button->setProperty("active", it.key() == m_current);
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
}

void MainWindow::bringToFront()
{
    // show comes first so that a window hidden in the tray reappears before it is raised and
    // activated.
    show();
    raise();
    activateWindow();
}

bool MainWindow::trayUsable() const
{
    // All three must hold: the setting is on, the icon exists, and the desktop offers a tray.
    return m_minimizeToTray && m_tray && QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWindow::setMinimizeToTrayEnabled(bool enabled)
{
    m_minimizeToTray = enabled;
    // Stored immediately, so the constructor reads the same value on the next start.
    QSettings().setValue(SettingsKeys::minimizeToTray, enabled);
    // Turning the setting off, or having no tray, hides the icon.
    if (enabled && QSystemTrayIcon::isSystemTrayAvailable())
        m_tray->show();
    else
        m_tray->hide();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Unless Exit was chosen in the tray menu, a close while the tray is usable hides the window
    // and ignores the close, so the program keeps running behind the icon.
    if (!m_quitting && trayUsable()) {
        m_tray->show();
        hide();
        event->ignore();
        return;
    }
    event->accept();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Only a size the user chose is kept: not the one a hidden window starts with.
    if (isVisible() && !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
        QSettings().setValue(SettingsKeys::mainWindowSize, event->size());
}

void MainWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // With the tray usable, minimizing turns into hiding in the tray.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && trayUsable()) {
        m_tray->show();
        // Hiding inside the state change itself leaves the task-bar entry behind.
        QTimer::singleShot(0, this, &QWidget::hide);
    }
}
