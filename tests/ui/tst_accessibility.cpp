// Screen readers and keyboard-only use: every control drawn as a picture
// character has a spoken name and a tool tip, and every window works from the
// keyboard alone.
#include "support/testenvironment.h"
#include "support/uicatalogue.h"

#include "oscar/aimchatroom.h"
#include "ui/buddylistwindow.h"
#include "ui/chatswindow.h"
#include "ui/chatwindow.h"
#include "ui/joinroomdialog.h"
#include "ui/loginwindow.h"
#include "ui/mainwindow.h"
#include "ui/roomchatpage.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QToolButton>

namespace {

// Glyph-only buttons below root that lack a spoken name or a tool tip.
QStringList unnamedGlyphControls(const QWidget* root)
{
    // At least two letters in a row count as a spoken name, so a name made only of symbols, digits
    // or a single letter is rejected. The expression is built once because this function runs for
    // every catalogue window.
    static const QRegularExpression word(QStringLiteral(R"(\p{L}{2,})"));
    QStringList offenders;
    // findChildren searches the whole subtree, so buttons nested inside pages and panels below
    // root are checked too.
    for (const QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        // Buttons whose caption holds words are skipped; only captions that
        // UiCatalogue::isGlyphOnly accepts need the extra name and tool tip.
        if (!UiCatalogue::isGlyphOnly(button->text()))
            continue;
        // Either failure is enough: a button with a good name but an empty or whitespace-only tool
        // tip is still listed.
        if (!word.match(button->accessibleName()).hasMatch() || button->toolTip().trimmed().isEmpty())
            offenders.append(QStringLiteral("\"%1\" (%2 in %3)")
                                 .arg(button->text(), QString::fromLatin1(button->metaObject()->className()),
                                      QString::fromLatin1(button->parentWidget()->metaObject()->className())));
    }
    return offenders;
}

// Gives the label a tab walk records for one widget. The accessible name comes first, then a
// button's caption, then the object name, with the class name as the last resort; a null widget
// reads "(nothing)".
QString describe(const QWidget* widget)
{
    if (!widget)
        return QStringLiteral("(nothing)");
    if (!widget->accessibleName().isEmpty())
        return widget->accessibleName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
}

// The names of the widgets Tab visits from start until it comes back to it.
QStringList tabCycle(QWidget* start, int limit = 30)
{
    // Focus is set with the same reason a Tab press would give.
    start->setFocus(Qt::TabFocusReason);
    // The start widget is recorded once, at the front; reaching it again ends the walk without
    // adding it twice.
    QStringList visited{describe(QApplication::focusWidget())};
    // limit bounds the walk when focus never comes back to start. The list then holds limit + 1
    // names, and the comparison fails with the whole path shown.
    for (int i = 0; i < limit; ++i) {
        // Each press goes to whatever holds focus now, so the walk follows the real focus chain
        // rather than a fixed widget.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == start)
            break;
        visited.append(describe(QApplication::focusWidget()));
    }
    return visited;
}

// The room is shared by the tests for leaving rooms; only its name and cookie fields are filled.
AimChatRoom sampleRoom()
{
    AimChatRoom room;
    room.name = QStringLiteral("Night Owls");
    room.cookie = QStringLiteral("!aol://2719:10-4-nightowls");
    return room;
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void glyphOnlyControlsHaveNameAndToolTip_data();
    void glyphOnlyControlsHaveNameAndToolTip();
    void walkFindsAnUnnamedGlyphButton();
    void everyWindowOfTheInterfaceIsWalked();

    void escapeClosesDialogs();
    void findShortcutFocusesTheSearchField_data();
    void findShortcutFocusesTheSearchField();
    void leaveKeysCloseTheConversation_data();
    void leaveKeysCloseTheConversation();
    void escapeInConversationSearchClosesOnlyTheSearch();
    void hiddenConversationIgnoresLeaveKeys();
    void tabVisitsLoginFieldsInReadingOrder();
    void tabLeavesTheComposerAndVisitsTheConversationControls();
};

// There is one row per catalogue entry, keyed by its index. The entry name is the row title, so a
// failure names the window.
void TestAccessibility::glyphOnlyControlsHaveNameAndToolTip_data()
{
    QTest::addColumn<int>("index");
    const QList<UiCatalogue::Entry> windows = UiCatalogue::windows();
    for (int i = 0; i < windows.size(); ++i)
        QTest::newRow(qPrintable(windows.at(i).name)) << i;
}

void TestAccessibility::glyphOnlyControlsHaveNameAndToolTip()
{
    // windows() is called again here, so it has to return its entries in the same order on every
    // call for the index to pick this row's window.
    QFETCH(int, index);
    // Each row builds its own window and destroys it when the row ends.
    const std::unique_ptr<QWidget> window = UiCatalogue::windows().at(index).make();
    const QStringList offenders = unnamedGlyphControls(window.get());
    QVERIFY2(offenders.isEmpty(), qPrintable(offenders.join(QStringLiteral(", "))));
}

// Checks the checker itself on a hand-made page. A fully named glyph button and a worded button
// pass, and a glyph button passes only once its accessible name holds a real word.
void TestAccessibility::walkFindsAnUnnamedGlyphButton()
{
    QWidget page;
    auto* named = new QToolButton(&page);
    named->setText(QStringLiteral("★"));
    named->setAccessibleName(QStringLiteral("Add to favorites"));
    named->setToolTip(QStringLiteral("Add to favorites"));
    // Its caption contains words, so it is not glyph-only and needs no extra name.
    auto* worded = new QPushButton(QStringLiteral("+   Join or Create Room"), &page);
    Q_UNUSED(worded);
    QVERIFY(unnamedGlyphControls(&page).isEmpty());

    // The tool tip is set but the accessible name is empty, so the expression fails and this one
    // button is reported.
    auto* bare = new QToolButton(&page);
    bare->setText(QStringLiteral("i"));
    bare->setToolTip(QStringLiteral("Information"));
    QCOMPARE(unnamedGlyphControls(&page).size(), 1);
    // A glyph is no name either.
    bare->setAccessibleName(QStringLiteral("ⓘ"));
    // The symbol is not a letter, so the name still lacks two letters in a row.
    QCOMPARE(unnamedGlyphControls(&page).size(), 1);
    bare->setAccessibleName(QStringLiteral("Information"));
    QVERIFY(unnamedGlyphControls(&page).isEmpty());
}

// Every widget class declared in the sources must appear somewhere in a catalogue window or its
// descendants; otherwise this test lists it.
void TestAccessibility::everyWindowOfTheInterfaceIsWalked()
{
    QSet<QString> walked;
    for (const UiCatalogue::Entry& entry : UiCatalogue::windows()) {
        const std::unique_ptr<QWidget> window = entry.make();
        // The class names of the top window and all of its descendants go into one set, so a class
        // used only as a child still counts as walked.
        walked.insert(QString::fromLatin1(window->metaObject()->className()));
        for (const QWidget* child : window->findChildren<QWidget*>())
            walked.insert(QString::fromLatin1(child->metaObject()->className()));
    }
    // The source directory comes from an environment variable. If it is unset or wrong, the list
    // would be empty and the loop below would pass on nothing.
    const QStringList declared = UiCatalogue::declaredWidgetClasses(qEnvironmentVariable("ORVEL_TEST_SOURCE_DIR"));
    // Requiring one known class makes an empty or wrongly scanned list fail here instead of
    // passing.
    QVERIFY(declared.contains(QStringLiteral("ChatWindow")));
    QStringList missing;
    for (const QString& name : declared) {
        if (!walked.contains(name))
            missing.append(name);
    }
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("add to UiCatalogue::windows(): ") + missing.join(u',')));
}

void TestAccessibility::escapeClosesDialogs()
{
    JoinRoomDialog dialog;
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClicks(dialog.nameField(), QStringLiteral("Night Owls"));
    // Text is typed first, so Escape must reject the dialog even when the field is not empty; the
    // spy must see exactly one rejection.
    QTest::keyClick(dialog.nameField(), Qt::Key_Escape);
    QCOMPARE(rejected.count(), 1);
    QVERIFY(!dialog.isVisible());
}

void TestAccessibility::findShortcutFocusesTheSearchField_data()
{
    // These are the three places a Ctrl+F has to reach: the buddy list section, the conversations
    // section and an open conversation.
    QTest::addColumn<QString>("page");
    QTest::newRow("buddy list") << QStringLiteral("buddies");
    QTest::newRow("conversations") << QStringLiteral("chats");
    QTest::newRow("one conversation") << QStringLiteral("conversation");
}

void TestAccessibility::findShortcutFocusesTheSearchField()
{
    QFETCH(QString, page);
    MainWindow window;
    // The conversation is registered on every row, so the list pages also have a conversation
    // behind them when Ctrl+F is pressed.
    auto* conversation = new ChatWindow(QStringLiteral("bobtest"), &window);
    window.addConversation(conversation);
    QLineEdit* search = nullptr;
    if (page == QLatin1String("buddies")) {
        window.showSection(MainWindow::Buddies);
        // The list pages name their field "search", while a conversation names its own
        // "searchField".
        search = window.buddyListPage->findChild<QLineEdit*>(QStringLiteral("search"));
    } else if (page == QLatin1String("chats")) {
        window.showSection(MainWindow::Chats);
        search = window.chatsPage->findChild<QLineEdit*>(QStringLiteral("search"));
    } else {
        window.showConversation(conversation);
        search = conversation->findChild<QLineEdit*>(QStringLiteral("searchField"));
    }
    QVERIFY(search);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Start from the navigation, away from any search field.
    window.findChild<QToolButton*>(QStringLiteral("mainNavButton"))->setFocus(Qt::OtherFocusReason);
    QVERIFY(!search->hasFocus());

    // The shortcut goes to the main window, not to the field, so it has to reach whichever section
    // is showing.
    QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
    // QTRY_ is used because the field may appear and take focus on a later turn of the event loop.
    QTRY_VERIFY(search->isVisible());
    QTRY_COMPARE(QApplication::focusWidget(), search);
}

void TestAccessibility::leaveKeysCloseTheConversation_data()
{
    // Every pairing of conversation kind and leave key is tried: a one-to-one conversation and a
    // room page, each with Ctrl+W and with Escape.
    QTest::addColumn<bool>("room");
    QTest::addColumn<QKeySequence>("keys");
    QTest::newRow("conversation, Ctrl+W") << false << QKeySequence(Qt::CTRL | Qt::Key_W);
    QTest::newRow("conversation, Escape") << false << QKeySequence(Qt::Key_Escape);
    QTest::newRow("room, Ctrl+W") << true << QKeySequence(Qt::CTRL | Qt::Key_W);
    QTest::newRow("room, Escape") << true << QKeySequence(Qt::Key_Escape);
}

void TestAccessibility::leaveKeysCloseTheConversation()
{
    QFETCH(bool, room);
    QFETCH(QKeySequence, keys);
    MainWindow window;
    // A room page reports leaving with backRequested and a conversation with closed, so each row
    // creates its spy against the right signal.
    std::unique_ptr<QSignalSpy> left;
    if (room) {
        auto* page = new RoomChatPage(sampleRoom(), &window);
        left = std::make_unique<QSignalSpy>(page, &RoomChatPage::backRequested);
        window.showRoomConversation(page);
    } else {
        auto* conversation = new ChatWindow(QStringLiteral("bobtest"), &window);
        left = std::make_unique<QSignalSpy>(conversation, &ChatWindow::closed);
        window.showConversation(conversation);
    }
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    QTest::keySequence(&window, keys);
    QTRY_COMPARE(left->count(), 1);
    // Only the conversation's closed signal carries an argument, the conversation's screen name.
    if (!room)
        QCOMPARE(left->first().first().toString(), QStringLiteral("bobtest"));
}

// Escape works in layers: the first press inside an open search only closes the search and returns
// focus to the composer, and only a second press leaves the conversation.
void TestAccessibility::escapeInConversationSearchClosesOnlyTheSearch()
{
    MainWindow window;
    auto* conversation = new ChatWindow(QStringLiteral("bobtest"), &window);
    QSignalSpy closed(conversation, &ChatWindow::closed);
    window.showConversation(conversation);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* search = conversation->findChild<QLineEdit*>(QStringLiteral("searchField"));
    auto* composer = conversation->findChild<QPlainTextEdit*>(QStringLiteral("composerEdit"));
    QVERIFY(search && composer);
    // The test waits until the search holds focus, so the Escape that follows goes to the search
    // field.
    QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
    QTRY_COMPARE(QApplication::focusWidget(), search);

    QTest::keyClick(search, Qt::Key_Escape);
    QTRY_VERIFY(!search->isVisible());
    QCOMPARE(closed.count(), 0);
    // Focus returning to the composer is what lets the next Escape reach the conversation's leave
    // handling.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(composer));
    // The next Escape leaves.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_COMPARE(closed.count(), 1);
}

// Both kinds of conversation exist, but the buddy list section is on screen, so neither leave key
// may close them.
void TestAccessibility::hiddenConversationIgnoresLeaveKeys()
{
    MainWindow window;
    auto* conversation = new ChatWindow(QStringLiteral("bobtest"), &window);
    auto* room = new RoomChatPage(sampleRoom(), &window);
    QSignalSpy closed(conversation, &ChatWindow::closed);
    QSignalSpy back(room, &RoomChatPage::backRequested);
    window.addConversation(conversation);
    window.addRoomConversation(room);
    window.showSection(MainWindow::Buddies);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_Escape);
    // Lets any queued handling of the two keys run before the spies are counted, since nothing
    // here waits for a signal.
    QCoreApplication::processEvents();
    QCOMPARE(closed.count(), 0);
    QCOMPARE(back.count(), 0);
}

void TestAccessibility::tabVisitsLoginFieldsInReadingOrder()
{
    LoginWindow window;
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* screenName = window.findChild<QLineEdit*>(QStringLiteral("screenName"));
    auto* password = window.findChild<QLineEdit*>(QStringLiteral("password"));
    screenName->setText(QStringLiteral("bobtest"));
    password->setText(QStringLiteral("bobpass"));

    // The line edits are listed by object name and the check boxes and buttons by caption,
    // following describe's order of fallbacks. The walk must return to the screen name field after
    // the sign-in button.
    const QStringList expected{QStringLiteral("screenName"), QStringLiteral("password"),
                               QStringLiteral("Remember login"), QStringLiteral("Auto login on app start"),
                               QStringLiteral("▣   Server settings"), QStringLiteral("↪   Sign In")};
    // Joining with '|' turns a mismatch into one readable string that shows the whole path taken.
    QCOMPARE(tabCycle(screenName).join(u'|'), expected.join(u'|'));
}

// Tab inside the composer must move focus rather than insert a tab character, so the walk leaves
// it and the composer stays empty.
void TestAccessibility::tabLeavesTheComposerAndVisitsTheConversationControls()
{
    ChatWindow window(QStringLiteral("bobtest"));
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* composer = window.findChild<QPlainTextEdit*>(QStringLiteral("composerEdit"));

    // "Message" is the composer's accessible name. The rest run from the send button through the
    // header controls to the formatting buttons before focus returns to the composer.
    const QStringList expected{QStringLiteral("Message"), QStringLiteral("Send"), QStringLiteral("Back"),
                               QStringLiteral("Encryption"), QStringLiteral("Conversation tools"),
                               QStringLiteral("Information"), QStringLiteral("Messages"), QStringLiteral("Bold"),
                               QStringLiteral("Italic"), QStringLiteral("Underline")};
    QCOMPARE(tabCycle(composer).join(u'|'), expected.join(u'|'));
    // A tab character typed into the composer would show up here.
    QVERIFY(composer->toPlainText().isEmpty());
}

ORVEL_TEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
