// The conversation window's composer: keys, formatting rules, quotes,
// identifiers of sent text, drafts and typing notices, and stored history.
#include "ui/chatwindow.h"

#include "app/appidentity.h"
#include "extensions/orvelextensioncodec.h"
#include "storage/chathistory.h"
#include "support/testenvironment.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QTimer>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QToolButton>

#include <memory>

namespace {
// The conversation partner every window in these tests is opened for, unless a test passes another
// name; draft keys and message identifiers are built from it.
const QString kPeer = QStringLiteral("Jane Doe");
// The account name given to the history in initTestCase and to each window in init; outgoing rows
// and stored lines name it as sender.
const QString kLocal = QStringLiteral("Me Myself");
}

// Each test function gets a fresh window from init. Settings and stored history are wiped before
// each test, so nothing carries over from an earlier test.
class TestChatWindow : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all tests, so every line stored by a window goes under kLocal's history
    // unless a test switches account.
    void initTestCase();
    // Runs before every test function and every data row.
    void init();
    // Runs after every test function and every data row.
    void cleanup();

    void sendingFollowsTheFormatRules_data();
    void sendingFollowsTheFormatRules();
    void enterKeys_data();
    void enterKeys();
    void blankComposerSendsNothing();
    void quoteStaysLocalAndKeepsTheSentIdentifier();
    void messageListKeysActOnTheCurrentMessage();
    void reactionsTakeRoomUnderTheirBubble();
    void typingNoticesFollowTheComposer();
    void draftSurvivesANewWindow();
    void draftIsStoredWhenTypingPausesOrTheWindowGoes_data();
    void draftIsStoredWhenTypingPausesOrTheWindowGoes();
    void draftOfEarlierVersionGoesToTheFirstAccount();
    void rowsShowEscapedOrSanitisedText_data();
    void rowsShowEscapedOrSanitisedText();
    void storedHistoryReloadsWithoutStoringAgain();
    void storedLinesFollowTheAccountAndItsFolder();
    void daysAreNamedAboveTheirFirstMessage();
    void clockFollowsTheLocale_data();
    void clockFollowsTheLocale();
    void headerLines();
    void headerButtonsAsk_data();
    void headerButtonsAsk();
    void backInAHostedWindowAsksToClose();
    void refusedSendMarksItsOwnBubble();
    void conversationMenuOffersPlainSendOnlyWhenAsked_data();
    void conversationMenuOffersPlainSendOnlyWhenAsked();

private:
    // These helpers find widgets by the object names the window gives them; a test that
    // dereferences the result assumes the widget exists.
    QPlainTextEdit* composer(ChatWindow* w) const { return w->findChild<QPlainTextEdit*>(QStringLiteral("composerEdit")); }
    QListWidget* list(ChatWindow* w) const { return w->findChild<QListWidget*>(QStringLiteral("messageList")); }
    // All format buttons share one object name and are told apart by their letter text ("B", "I"
    // or "U"); returns the first match, or nullptr if no button has that letter.
    QToolButton* formatButton(ChatWindow* w, const QString& letter) const
    {
        for (QToolButton* b : w->findChildren<QToolButton*>(QStringLiteral("formatButton")))
            if (b->text() == letter)
                return b;
        return nullptr;
    }
    // Two labels share the object name "sendStatus": the one whose parent is formatBar shows the
    // sending mode, and the other one is the delivery status that headerLines checks.
    QLabel* modeLabel(ChatWindow* w) const
    {
        for (QLabel* l : w->findChildren<QLabel*>(QStringLiteral("sendStatus")))
            if (l->parentWidget()->objectName() == QLatin1String("formatBar"))
                return l;
        return nullptr;
    }

    // Created in init and destroyed in cleanup. A test that assigns a new window destroys the old
    // one first, which runs whatever the window does when it goes away, including storing its
    // draft.
    std::unique_ptr<ChatWindow> m_window;
};

void TestChatWindow::initTestCase()
{
    ChatHistory::setCurrentAccount(kLocal);
}

void TestChatWindow::init()
{
    // Clearing the settings drops drafts, so a draft stored by an earlier test is not restored
    // into the new composer.
    QSettings(AppIdentity::organizationName(), AppIdentity::applicationName()).clear();
    // With the history empty, each count returned by ChatHistory::load reflects only what the
    // current test stored.
    ChatHistory::clearAll();
    m_window = std::make_unique<ChatWindow>(kPeer);
    // The draft key, message identifiers and the stored sender all depend on the local name, so it
    // is set before any test types or sends.
    m_window->setLocalScreenName(kLocal);
}

void TestChatWindow::cleanup()
{
    // The window is destroyed here, before the next init clears settings and history, so anything
    // it stores while going away is wiped before the next test starts.
    m_window.reset();
}

// Each row gives the typed text, the letters of the format buttons to check, which send signal
// should fire, the plain and HTML texts it should carry, and the text the mode label should show.
void TestChatWindow::sendingFollowsTheFormatRules_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("formats");
    QTest::addColumn<bool>("rich");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("mode");

    // With no buttons and no tags the plain signal fires. Spaces and the trailing newline are
    // trimmed from both ends, and the html column goes unused.
    QTest::newRow("plain text") << "  hello there \n" << "" << false << "hello there" << "" << "Plain text";
    // Bold and underline make the message rich, with B outside U. The less-than sign is escaped
    // only in the HTML copy, and the plain copy keeps it as typed.
    QTest::newRow("bold and underline escape a less-than")
        << "a < b" << "BU" << true << "a < b" << "<HTML><BODY><B><U>a &lt; b</U></B></BODY></HTML>"
        << "Rich AIM message";
    // With all three buttons the ampersand is escaped to &amp; and the tags nest B, then I, then U
    // innermost.
    QTest::newRow("all three wrap underline, italic, bold")
        << "x & y" << "BIU" << true << "x & y" << "<HTML><BODY><B><I><U>x &amp; y</U></I></B></BODY></HTML>"
        << "Rich AIM message";
    // In the rich copy the newline becomes <BR>, while the plain copy keeps the newline itself.
    QTest::newRow("italic line breaks")
        << "one\ntwo" << "I" << true << "one\ntwo" << "<HTML><BODY><I>one<BR>two</I></BODY></HTML>"
        << "Rich AIM message";
    // Typed tags alone make the message rich even though the mode label, which follows the
    // buttons, still reads Plain text. The pasted tag is kept as typed, and the plain copy has the
    // tags stripped.
    QTest::newRow("pasted bold tag wins over buttons")
        << "<b>word</b>" << "" << true << "word" << "<HTML><BODY><b>word</b></BODY></HTML>" << "Plain text";
    // The script element is dropped together with its content, and so is the img tag. The checked
    // U button adds no <U> around pasted HTML, so the expected plain copy is just "hi!".
    QTest::newRow("pasted html is sanitised even with buttons")
        << "<i>hi</i><script>steal()</script><img src=x onerror=y>!" << "U" << true << "hi!"
        << "<HTML><BODY><i>hi</i>!</BODY></HTML>" << "Rich AIM message";
}

void TestChatWindow::sendingFollowsTheFormatRules()
{
    QFETCH(QString, typed);
    QFETCH(QString, formats);
    QFETCH(bool, rich);
    QFETCH(QString, plain);
    QFETCH(QString, html);
    QFETCH(QString, mode);

    // The mode label is read after the buttons are checked and before any text is entered, so it
    // reflects the buttons alone.
    for (QChar letter : formats)
        formatButton(m_window.get(), letter)->setChecked(true);
    QCOMPARE(modeLabel(m_window.get())->text(), mode);

    // Both spies are attached so the test can prove that exactly one of the two send paths fired.
    QSignalSpy plainSpy(m_window.get(), &ChatWindow::sendMessageRequested);
    QSignalSpy richSpy(m_window.get(), &ChatWindow::sendRichMessageRequested);
    composer(m_window.get())->setPlainText(typed);
    // Sending is called directly here; enterKeys covers the key path.
    m_window->sendCurrentMessage();

    if (rich) {
        QCOMPARE(plainSpy.count(), 0);
        QCOMPARE(richSpy.count(), 1);
        // The rich signal carries the peer, the plain copy and the HTML copy, in that order.
        QCOMPARE(richSpy.at(0).at(0).toString(), kPeer);
        QCOMPARE(richSpy.at(0).at(1).toString(), plain);
        QCOMPARE(richSpy.at(0).at(2).toString(), html);
    } else {
        QCOMPARE(richSpy.count(), 0);
        QCOMPARE(plainSpy.count(), 1);
        // Only the text argument at index 1 is checked for the plain signal.
        QCOMPARE(plainSpy.at(0).at(1).toString(), plain);
    }

    // The row shows what was typed (trimmed) and is named like the peer names it.
    const QString sent = typed.trimmed();
    QCOMPARE(list(m_window.get())->count(), 1);
    QListWidgetItem* row = list(m_window.get())->item(0);
    QCOMPARE(row->data(ChatWindow::TextRole).toString(), sent);
    QCOMPARE(row->data(ChatWindow::OutgoingRole).toBool(), true);
    // The identifier is built from sender, recipient and the trimmed text, with kLocal first
    // because the row is outgoing. This is the same value another test expects for the peer's
    // copy.
    QCOMPARE(row->data(ChatWindow::MessageIdRole).toString(), OrvelExtensionCodec::messageId(kLocal, kPeer, sent));
    // A successful send leaves the composer empty.
    QCOMPARE(composer(m_window.get())->toPlainText(), QString());
}

void TestChatWindow::enterKeys_data()
{
    // Key and modifiers are kept as plain ints and cast back to Qt::Key and Qt::KeyboardModifiers
    // when the key is clicked.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("sends");

    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
    // Qt reports the keypad Enter key together with KeypadModifier, so the row sends that pair.
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
    QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << int(Qt::ControlModifier) << true;
    // Shift with either Enter key inserts a line break instead of sending.
    QTest::newRow("Shift+Return") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false;
    QTest::newRow("Shift+Enter") << int(Qt::Key_Enter) << int(Qt::ShiftModifier | Qt::KeypadModifier) << false;
}

void TestChatWindow::enterKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, sends);

    QSignalSpy spy(m_window.get(), &ChatWindow::sendMessageRequested);
    QPlainTextEdit* edit = composer(m_window.get());
    // Typing through key events runs the same handlers a user triggers, including typing notices
    // and the draft timer.
    QTest::keyClicks(edit, QStringLiteral("line"));
    QTest::keyClick(edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    if (sends) {
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("line"));
        QCOMPARE(edit->toPlainText(), QString());
        return;
    }
    QCOMPARE(spy.count(), 0);
    // After Shift inserted a line break, typing continues on the second line, and a plain Return
    // then sends both lines as one message.
    QTest::keyClicks(edit, QStringLiteral("two"));
    QCOMPARE(edit->toPlainText(), QStringLiteral("line\ntwo"));
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("line\ntwo"));
    // A line break of a plain message shows as a line break in the bubble.
    QVERIFY(list(m_window.get())->item(0)->data(ChatWindow::BubbleHtmlRole).toString().contains(
        QStringLiteral(">line<br>two</div>")));
}

// Whitespace-only text sends nothing, even with Bold checked, but the window still reports a
// typing state.
void TestChatWindow::blankComposerSendsNothing()
{
    QSignalSpy plain(m_window.get(), &ChatWindow::sendMessageRequested);
    QSignalSpy rich(m_window.get(), &ChatWindow::sendRichMessageRequested);
    QSignalSpy typing(m_window.get(), &ChatWindow::typingRequested);
    formatButton(m_window.get(), QStringLiteral("B"))->setChecked(true);
    composer(m_window.get())->setPlainText(QStringLiteral("  \n\t \n "));
    QTest::keyClick(composer(m_window.get()), Qt::Key_Return);
    QCOMPARE(plain.count() + rich.count(), 0);
    QCOMPARE(list(m_window.get())->count(), 0);
    // The last notice carries state 0 for a composer holding only spaces, tabs and newlines.
    QVERIFY(!typing.isEmpty());
    QCOMPARE(typing.last().at(1).toInt(), 0);
}

void TestChatWindow::quoteStaysLocalAndKeepsTheSentIdentifier()
{
    // The text is 200 characters: 120 'a' followed by 80 'b'. Its first 80 characters are all 'a',
    // so no 'b' should show in the quote bar or in the quote line.
    const QString longText = QString(120, QLatin1Char('a')) + QString(80, QLatin1Char('b'));
    m_window->appendIncoming(longText);
    // Quote through the message menu, as the user does.
    QListWidget* messages = list(m_window.get());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // The lambda runs once the message menu is showing. The test relies on showMessageMenu not
    // returning until the menu closes, so the quote bar is already set when the next line runs.
    QTimer::singleShot(0, this, [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction* action : menu->actions())
            if (action->text() == QLatin1String("Quote")) {
                menu->close();
                action->trigger();
            }
    });
    // The menu is opened at the centre of the first row, in the list's coordinates.
    m_window->showMessageMenu(messages->visualItemRect(messages->item(0)).center());
    auto* quoteBar = m_window->findChild<QLabel*>(QStringLiteral("quoteLabel"));
    QVERIFY(!quoteBar->parentWidget()->isHidden());
    // The quote bar shows the prefix followed by the first 80 characters of the quoted text.
    QCOMPARE(quoteBar->text(), QStringLiteral("Replying to: ") + longText.left(80));

    QSignalSpy spy(m_window.get(), &ChatWindow::sendMessageRequested);
    composer(m_window.get())->setPlainText(QStringLiteral("my answer"));
    m_window->sendCurrentMessage();
    QCOMPARE(spy.count(), 1);
    // The quote stays local: the signal carries only the answer.
    QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("my answer"));
    // Sending also hides the quote bar, so the next message is not a reply.
    QVERIFY(quoteBar->parentWidget()->isHidden());

    // The row shows "↪ ", the 80-character quote, a newline and then the answer, while its
    // identifier is built from the answer alone.
    const QString shown = QStringLiteral("↪ ") + QString(80, QLatin1Char('a')) + QStringLiteral("\nmy answer");
    QListWidgetItem* row = messages->item(1);
    QCOMPARE(row->data(ChatWindow::TextRole).toString(), shown);
    QCOMPARE(row->data(ChatWindow::MessageIdRole).toString(),
             OrvelExtensionCodec::messageId(kLocal, kPeer, QStringLiteral("my answer")));

    // The history keeps the shown text with its quote line.
    const QList<ChatHistoryEntry> stored = ChatHistory::load(kPeer, 0);
    // One stored line for the incoming message and one for the reply.
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored.at(1).text, shown);
    QCOMPARE(stored.at(1).sender, kLocal);
    QVERIFY(stored.at(1).outgoing);
}

// Shortcuts on the message list act on the current row; rows cannot be selected, as
// rowsShowEscapedOrSanitisedText checks.
void TestChatWindow::messageListKeysActOnTheCurrentMessage()
{
    m_window->appendIncoming(QStringLiteral("first line"));
    composer(m_window.get())->setPlainText(QStringLiteral("mine"));
    m_window->sendCurrentMessage();
    m_window->show();
    // The window must be active, and not only exposed, for the list to take keyboard focus and for
    // shortcuts to reach it.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QListWidget* messages = list(m_window.get());
    QCOMPARE(messages->count(), 2);
    messages->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(messages->hasFocus());
    // The outgoing row is made current first, so the Up key proves that shortcuts follow keyboard
    // movement to the incoming row.
    messages->setCurrentRow(1);
    QTest::keyClick(messages, Qt::Key_Up);
    QCOMPARE(messages->currentRow(), 0);
    QListWidgetItem* incoming = messages->item(0);

    // Ctrl+C copies the current row's text and not its bubble HTML.
    QTest::keyClick(messages, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("first line"));

    QSignalSpy reactions(m_window.get(), &ChatWindow::reactionRequested);
    // Ctrl+L asks for a reaction and passes the current row's identifier as the second argument.
    QTest::keyClick(messages, Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(reactions.size(), 1);
    QCOMPARE(reactions.at(0).at(1).toString(), incoming->data(ChatWindow::MessageIdRole).toString());

    // Ctrl+B toggles the bookmark: the first press sets it and the second clears it.
    QTest::keyClick(messages, Qt::Key_B, Qt::ControlModifier);
    QVERIFY(incoming->data(ChatWindow::BookmarkedRole).toBool());
    QTest::keyClick(messages, Qt::Key_B, Qt::ControlModifier);
    QVERIFY(!incoming->data(ChatWindow::BookmarkedRole).toBool());

    // Only this side's own words can be corrected: the key does nothing here.
    QSignalSpy corrections(m_window.get(), &ChatWindow::correctionRequested);
    QTest::keyClick(messages, Qt::Key_E, Qt::ControlModifier);
    // Ctrl+E opens no dialog and emits nothing on an incoming row.
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(corrections.size(), 0);

    // Ctrl+R quotes the current row and moves focus to the composer, so the reply can be typed at
    // once.
    QTest::keyClick(messages, Qt::Key_R, Qt::ControlModifier);
    auto* quoteBar = m_window->findChild<QLabel*>(QStringLiteral("quoteLabel"));
    QVERIFY(!quoteBar->parentWidget()->isHidden());
    QCOMPARE(quoteBar->text(), QStringLiteral("Replying to: first line"));
    QTRY_VERIFY(composer(m_window.get())->hasFocus());

    // Away from the list the same keys belong to the composer.
    QTest::keyClick(composer(m_window.get()), Qt::Key_B, Qt::ControlModifier);
    // Ctrl+B pressed in the composer leaves the row's bookmark as it was.
    QVERIFY(!incoming->data(ChatWindow::BookmarkedRole).toBool());
}

// Checks that a reaction makes its own row taller and leaves the other rows alone.
void TestChatWindow::reactionsTakeRoomUnderTheirBubble()
{
    // appendIncoming returns the new row's identifier, and that identifier is what addresses the
    // reaction.
    const QString id = m_window->appendIncoming(QStringLiteral("lunch?"));
    m_window->appendIncoming(QStringLiteral("at noon"));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QListWidget* messages = list(m_window.get());
    // Heights are only meaningful after layout, so the test waits until the first row has a
    // height.
    QTRY_VERIFY(messages->visualItemRect(messages->item(0)).height() > 0);
    const int before = messages->visualItemRect(messages->item(0)).height();
    const int otherBefore = messages->visualItemRect(messages->item(1)).height();
    m_window->applyReaction(id, QStringLiteral("👍"));
    QCOMPARE(messages->item(0)->data(ChatWindow::ReactionRole).toString(), QStringLiteral("👍"));
    // Only the reacted row grows, and the row below keeps its height.
    QTRY_VERIFY(messages->visualItemRect(messages->item(0)).height() > before);
    QCOMPARE(messages->visualItemRect(messages->item(1)).height(), otherBefore);
    // The chip is painted below the bubble, inside the row and clear of the next one.
    QVERIFY(!messages->visualItemRect(messages->item(0)).intersects(messages->visualItemRect(messages->item(1))));
}

// Typing state 2 is expected while the composer holds text, and state 0 once it is empty.
void TestChatWindow::typingNoticesFollowTheComposer()
{
    QSignalSpy typing(m_window.get(), &ChatWindow::typingRequested);
    QPlainTextEdit* edit = composer(m_window.get());
    QTest::keyClicks(edit, QStringLiteral("hi"));
    // After "hi" the last notice carries state 2, and two backspaces bring it back to 0.
    QCOMPARE(typing.last().at(1).toInt(), 2);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(typing.last().at(1).toInt(), 0);
    QTest::keyClicks(edit, QStringLiteral("yo"));
    typing.clear();
    // Return with "yo" gives exactly two notices: one when the composer is cleared and one after
    // the send, both with state 0.
    QTest::keyClick(edit, Qt::Key_Return);
    // Cleared composer, then once more after sending.
    QCOMPARE(typing.count(), 2);
    QCOMPARE(typing.at(0).at(1).toInt(), 0);
    QCOMPARE(typing.at(1).at(1).toInt(), 0);
    QCOMPARE(typing.at(1).at(0).toString(), kPeer);

    typing.clear();
    QSignalSpy closed(m_window.get(), &ChatWindow::closed);
    // Closing sends one final notice with state 0 and emits closed once.
    m_window->close();
    QCOMPARE(typing.count(), 1);
    QCOMPARE(typing.at(0).at(1).toInt(), 0);
    QCOMPARE(closed.count(), 1);
}

void TestChatWindow::draftSurvivesANewWindow()
{
    // The key joins the account and the peer, each lowercased with spaces removed: kLocal "Me
    // Myself" becomes "memyself".
    const QString key = QStringLiteral("conversations/drafts/memyself/janedoe");
    QSettings settings(AppIdentity::organizationName(), AppIdentity::applicationName());
    QTest::keyClicks(composer(m_window.get()), QStringLiteral("half a thought"));
    // The draft is written after a pause in typing, so the test polls, each time through a fresh
    // QSettings object.
    QTRY_COMPARE(QSettings(AppIdentity::organizationName(), AppIdentity::applicationName()).value(key).toString(),
                 QStringLiteral("half a thought"));

    // Reopening (also under another spelling of the name) restores it silently.
    m_window = std::make_unique<ChatWindow>(QStringLiteral("JaneDoe"));
    QSignalSpy typing(m_window.get(), &ChatWindow::typingRequested);
    m_window->setLocalScreenName(kLocal);
    QCOMPARE(composer(m_window.get())->toPlainText(), QStringLiteral("half a thought"));
    // A restored draft sends no typing notice to the peer.
    QCOMPARE(typing.count(), 0);

    // The draft is this account's: another account talking to Jane starts empty.
    auto other = std::make_unique<ChatWindow>(kPeer);
    // Another account has its own key, so its composer starts empty.
    other->setLocalScreenName(QStringLiteral("someone else"));
    QCOMPARE(composer(other.get())->toPlainText(), QString());

    // Clearing the composer removes the key at once; the check runs without waiting.
    composer(m_window.get())->clear();
    QVERIFY(!QSettings(AppIdentity::organizationName(), AppIdentity::applicationName()).contains(key));
    // A window opened after that finds no draft to restore.
    m_window = std::make_unique<ChatWindow>(kPeer);
    m_window->setLocalScreenName(kLocal);
    QCOMPARE(composer(m_window.get())->toPlainText(), QString());
}

// Each store rewrites the settings file, so the draft is not stored with
// every key; it is once typing pauses, and at the latest when the window
// closes, goes away, the program quits or the window changes account.
void TestChatWindow::draftIsStoredWhenTypingPausesOrTheWindowGoes_data()
{
    // Each row picks the event that should store the draft without waiting for the pause.
    QTest::addColumn<QString>("ending");
    QTest::newRow("pause") << "pause";
    QTest::newRow("close") << "close";
    QTest::newRow("window deleted") << "delete";
    QTest::newRow("program quits") << "quit";
    QTest::newRow("other account") << "account";
}

void TestChatWindow::draftIsStoredWhenTypingPausesOrTheWindowGoes()
{
    QFETCH(QString, ending);
    const QString key = QStringLiteral("conversations/drafts/memyself/janedoe");
    // Reads the settings file's raw bytes, so it sees only text already written out to disk.
    const auto inFile = [] {
        QFile file(QSettings(AppIdentity::organizationName(), AppIdentity::applicationName()).fileName());
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("typed_without_a_pause");
    };
    QPlainTextEdit* edit = composer(m_window.get());
    QTest::keyClicks(edit, QStringLiteral("typed_without"));
    // A burst of keys writes nothing, neither after the first part nor after the second.
    QVERIFY(!inFile());
    QTest::keyClicks(edit, QStringLiteral("_a_pause"));
    QVERIFY(!inFile());
    // The key is not visible through QSettings either.
    QVERIFY(!QSettings(AppIdentity::organizationName(), AppIdentity::applicationName()).contains(key));

    if (ending == QLatin1String("pause")) {
        // With no other event, the draft is written once the pause timer fires.
        QTRY_VERIFY(inFile());
    } else {
        if (ending == QLatin1String("close"))
            m_window->close();
        else if (ending == QLatin1String("delete"))
            m_window.reset();
        else if (ending == QLatin1String("quit"))
            QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
        else
            m_window->setLocalScreenName(QStringLiteral("someone else"));
        // For the four events other than a pause, the text is already in the file with no waiting.
        QVERIFY(inFile());
    }
    QCOMPARE(QSettings(AppIdentity::organizationName(), AppIdentity::applicationName()).value(key).toString(),
             QStringLiteral("typed_without_a_pause"));
    if (ending == QLatin1String("account")) {
        QCOMPARE(edit->toPlainText(), QString());
        QVERIFY(!QSettings(AppIdentity::organizationName(), AppIdentity::applicationName())
                     .contains(QStringLiteral("conversations/drafts/someoneelse/janedoe")));
    }

    // Sending empties the composer, and the draft goes with it at once.
    m_window = std::make_unique<ChatWindow>(kPeer);
    m_window->setLocalScreenName(kLocal);
    QCOMPARE(composer(m_window.get())->toPlainText(), QStringLiteral("typed_without_a_pause"));
    // Sending removes the draft from the settings file at once, not after a pause.
    QTest::keyClick(composer(m_window.get()), Qt::Key_Return);
    QVERIFY(!inFile());
    QVERIFY(!QSettings(AppIdentity::organizationName(), AppIdentity::applicationName()).contains(key));
}

// A draft kept before drafts were the account's goes to the first account
// that opens the conversation, once.
void TestChatWindow::draftOfEarlierVersionGoesToTheFirstAccount()
{
    // Writes a draft under the old key, which has no account part.
    QSettings(AppIdentity::organizationName(), AppIdentity::applicationName())
        .setValue(QStringLiteral("conversations/drafts/janedoe"), QStringLiteral("from before"));
    auto window = std::make_unique<ChatWindow>(kPeer);
    window->setLocalScreenName(kLocal);
    // The first account to open the conversation gets the draft, its old key is removed, and the
    // text is rewritten under that account's key.
    QCOMPARE(composer(window.get())->toPlainText(), QStringLiteral("from before"));
    QSettings settings(AppIdentity::organizationName(), AppIdentity::applicationName());
    QVERIFY(!settings.contains(QStringLiteral("conversations/drafts/janedoe")));
    QCOMPARE(settings.value(QStringLiteral("conversations/drafts/memyself/janedoe")).toString(),
             QStringLiteral("from before"));
    auto other = std::make_unique<ChatWindow>(kPeer);
    other->setLocalScreenName(QStringLiteral("someone else"));
    // The move happens only once, so a second account finds nothing.
    QCOMPARE(composer(other.get())->toPlainText(), QString());
}

void TestChatWindow::rowsShowEscapedOrSanitisedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("outgoing");
    QTest::addColumn<QString>("body");

    // Incoming plain text has < and & escaped and the newline turned into <br>.
    QTest::newRow("plain with less-than") << "1 <2 & 3\nnext" << false << "1 &lt;2 &amp; 3<br>next";
    // Outgoing HTML keeps <b> and loses the script element together with its content.
    QTest::newRow("html sanitised") << "<b>x</b><script>bad()</script>" << true << "<b>x</b>";
}

void TestChatWindow::rowsShowEscapedOrSanitisedText()
{
    QFETCH(QString, text);
    QFETCH(bool, outgoing);
    QFETCH(QString, body);

    // 15:07 in the en_US locale gives the "3:07 PM" clock shown in the bubble below.
    const QDateTime time(QDate(2026, 3, 4), QTime(15, 7));
    // The default locale applies only while the row is built and is reset to C right after, so the
    // clock text is fixed when the message is appended.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The final false asks the window not to store the line, which the last check confirms.
    m_window->appendMessage(text, outgoing, time, false);
    QLocale::setDefault(QLocale::c());
    QListWidgetItem* row = list(m_window.get())->item(0);
    // Reachable from the keyboard, never selected.
    QCOMPARE(row->flags(), Qt::ItemIsEnabled);
    QCOMPARE(row->data(ChatWindow::TextRole).toString(), text);
    QCOMPARE(row->data(ChatWindow::OutgoingRole).toBool(), outgoing);
    QCOMPARE(row->data(ChatWindow::BookmarkedRole).toBool(), false);
    QCOMPARE(row->data(ChatWindow::ReactionRole).toString(), QString());
    // The sender comes first in the identifier: (kLocal, kPeer) for an outgoing row, (kPeer,
    // kLocal) for an incoming one.
    QCOMPARE(row->data(ChatWindow::MessageIdRole).toString(),
             outgoing ? OrvelExtensionCodec::messageId(kLocal, kPeer, text)
                      : OrvelExtensionCodec::messageId(kPeer, kLocal, text));
    // The bubble is the body div followed by a smaller grey div holding the clock.
    QCOMPARE(row->data(ChatWindow::BubbleHtmlRole).toString(),
             QStringLiteral("<div style='color:#202124;'>%1</div><div style='font-size:10px;color:#6B7280;margin-top:3px;'>3:07 PM</div>")
                 .arg(body));
    // Not stored when asked not to.
    QVERIFY(ChatHistory::load(kPeer, 0).isEmpty());
}

// Checks that reloading stored lines neither loses them nor stores them a second time.
void TestChatWindow::storedHistoryReloadsWithoutStoringAgain()
{
    m_window->appendIncoming(QStringLiteral("hello from Jane"));
    m_window->appendOutgoing(QStringLiteral("hi Jane"));
    // appendIncoming and appendOutgoing store by default, so two lines exist before any reload.
    QCOMPARE(ChatHistory::load(kPeer, 0).size(), 2);

    // Without a local screen name nothing is loaded.
    auto window = std::make_unique<ChatWindow>(kPeer);
    // With no local screen name set, loading shows nothing.
    window->loadStoredHistory();
    QCOMPARE(list(window.get())->count(), 0);

    window->setLocalScreenName(kLocal);
    // This row is not stored. Loading replaces the existing rows, so the list ends up with two
    // rows, not three.
    window->appendMessage(QStringLiteral("stale row"), false, QDateTime::currentDateTime(), false);
    window->loadStoredHistory();
    QListWidget* rows = list(window.get());
    QCOMPARE(rows->count(), 2);
    QCOMPARE(rows->item(0)->data(ChatWindow::TextRole).toString(), QStringLiteral("hello from Jane"));
    QCOMPARE(rows->item(0)->data(ChatWindow::OutgoingRole).toBool(), false);
    QCOMPARE(rows->item(0)->data(ChatWindow::MessageIdRole).toString(),
             OrvelExtensionCodec::messageId(kPeer, kLocal, QStringLiteral("hello from Jane")));
    QCOMPARE(rows->item(1)->data(ChatWindow::OutgoingRole).toBool(), true);
    // Loading adds no lines to the history.
    QCOMPARE(ChatHistory::load(kPeer, 0).size(), 2);

    // Stored entries name the sender by direction.
    const auto entries = ChatHistory::load(kPeer, 0);
    // The incoming line names kPeer as sender, and the outgoing line names kLocal.
    QCOMPARE(entries.at(0).sender, kPeer);
    QCOMPARE(entries.at(1).sender, kLocal);
}

void TestChatWindow::storedLinesFollowTheAccountAndItsFolder()
{
    // The window keeps where its lines go; a new account, or a folder that
    // went away, must still get every line.
    m_window->appendIncoming(QStringLiteral("first"));
    // The account current before the switch is kept so it can be made current again at the end.
    const QString firstAccount = QSettings().value(QStringLiteral("session/currentAccount")).toString();
    ChatHistory::setCurrentAccount(QStringLiteral("other account"));
    // After the switch the window's next line goes to the new account, whose history holds only
    // "second".
    m_window->appendIncoming(QStringLiteral("second"));
    QCOMPARE(ChatHistory::load(kPeer, 0).size(), 1);
    QCOMPARE(ChatHistory::load(kPeer, 0).first().text, QStringLiteral("second"));

    // Removing the account's folder does not lose the next line: "third" is stored and is the only
    // line there.
    QVERIFY(QDir(ChatHistory::accountDirectory()).removeRecursively());
    m_window->appendIncoming(QStringLiteral("third"));
    QCOMPARE(ChatHistory::load(kPeer, 0).size(), 1);
    QCOMPARE(ChatHistory::load(kPeer, 0).first().text, QStringLiteral("third"));
    // The window counts all three lines it stored, across both accounts and the removed folder.
    QCOMPARE(m_window->storedMessageCount(), 3);

    // clearAll runs while the other account is current, and the first account still holds "first"
    // afterwards.
    ChatHistory::clearAll();
    ChatHistory::setCurrentAccount(firstAccount);
    QCOMPARE(ChatHistory::load(kPeer, 0).size(), 1);
    QCOMPARE(ChatHistory::load(kPeer, 0).first().text, QStringLiteral("first"));
}

void TestChatWindow::headerLines()
{
    auto* title = m_window->findChild<QLabel*>(QStringLiteral("chatTitle"));
    auto* subtitle = m_window->findChild<QLabel*>(QStringLiteral("chatSubtitle"));
    auto* encryption = m_window->findChild<QLabel*>(QStringLiteral("encryptionText"));
    // The window title starts with the peer's name.
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Jane Doe - Orvel Dora"));
    // The avatar shows the first two letters of kPeer in capitals, not one letter from each word.
    QCOMPARE(m_window->findChild<QLabel*>(QStringLiteral("chatAvatar"))->text(), QStringLiteral("JA"));
    QCOMPARE(title->text(), kPeer);
    m_window->setPeerDisplayName(QStringLiteral("Janey"));
    QCOMPARE(title->text(), QStringLiteral("Janey"));
    // An empty display name brings back the peer's screen name.
    m_window->setPeerDisplayName(QString());
    QCOMPARE(title->text(), kPeer);

    // Nothing is said of a peer whose presence nobody reported.
    QCOMPARE(subtitle->text(), QString());
    m_window->setPeerOnline(true);
    QCOMPARE(subtitle->text(), QStringLiteral("Online"));
    // Typing state 2 shows Typing… whatever the presence is, and state 1 falls back to the
    // presence text.
    m_window->setTypingStatus(2);
    QCOMPARE(subtitle->text(), QStringLiteral("Typing…"));
    m_window->setPeerOnline(false);
    QCOMPARE(subtitle->text(), QStringLiteral("Typing…"));
    m_window->setTypingStatus(1);
    QCOMPARE(subtitle->text(), QStringLiteral("Offline"));
    // std::nullopt clears the presence, and with it the subtitle text.
    m_window->setPeerOnline(std::nullopt);
    QCOMPARE(subtitle->text(), QString());

    QCOMPARE(encryption->text(), QStringLiteral("Encryption: Off"));
    // The flags (true, false) give blue at weight 600, (true, true) give red, and (false, false)
    // give grey at weight 400.
    m_window->setEncryptionState(QStringLiteral("Encryption: On"), true, false);
    QVERIFY(encryption->styleSheet().contains(QStringLiteral("#2B78C5")));
    QVERIFY(encryption->styleSheet().contains(QStringLiteral("font-weight:600")));
    m_window->setEncryptionState(QStringLiteral("Identity changed"), true, true);
    QVERIFY(encryption->styleSheet().contains(QStringLiteral("#B3261E")));
    m_window->setEncryptionState(QStringLiteral("Encryption: Off"), false, false);
    QVERIFY(encryption->styleSheet().contains(QStringLiteral("#6B7280")));
    QVERIFY(encryption->styleSheet().contains(QStringLiteral("font-weight:400")));

    // The status label is whichever sendStatus label is not the mode label. Its parent stays
    // hidden until there is text to show.
    QLabel* status = nullptr;
    for (QLabel* l : m_window->findChildren<QLabel*>(QStringLiteral("sendStatus")))
        if (l != modeLabel(m_window.get()))
            status = l;
    QVERIFY(status->parentWidget()->isHidden());
    m_window->setSendStatus(QStringLiteral("Server received"));
    QVERIFY(!status->parentWidget()->isHidden());
    QCOMPARE(status->text(), QStringLiteral("Server received"));
    // Whitespace-only status text hides the status again.
    m_window->setSendStatus(QStringLiteral("   "));
    QVERIFY(status->parentWidget()->isHidden());
}

void TestChatWindow::headerButtonsAsk_data()
{
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<QByteArray>("signal");

    // Each row carries the signal signature built by the SIGNAL macro, and QSignalSpy accepts that
    // string in place of a member pointer.
    QTest::newRow("encryption") << "Encryption" << QByteArray(SIGNAL(encryptionToggleRequested(QString)));
    QTest::newRow("information") << "Information" << QByteArray(SIGNAL(profileRequested(QString)));
}

void TestChatWindow::headerButtonsAsk()
{
    QFETCH(QString, toolTip);
    QFETCH(QByteArray, signal);

    QSignalSpy spy(m_window.get(), signal.constData());
    QToolButton* button = nullptr;
    // Header buttons share one object name and are told apart by their tool tip.
    for (QToolButton* b : m_window->findChildren<QToolButton*>(QStringLiteral("headerAction")))
        if (b->toolTip() == toolTip)
            button = b;
    QVERIFY(button);
    button->click();
    QCOMPARE(spy.count(), 1);
    // Both header signals carry the peer as their first argument.
    QCOMPARE(spy.at(0).at(0).toString(), kPeer);
}

void TestChatWindow::backInAHostedWindowAsksToClose()
{
    QWidget host;
    // The window is a child of host and is destroyed with it.
    auto* hosted = new ChatWindow(kPeer, &host);
    QSignalSpy typing(hosted, &ChatWindow::typingRequested);
    QSignalSpy closed(hosted, &ChatWindow::closed);
    for (QToolButton* b : hosted->findChildren<QToolButton*>(QStringLiteral("headerAction")))
        if (b->toolTip() == QLatin1String("Back"))
            b->click();
    // Back sends one typing notice with state 0 and one closed signal naming the peer.
    QCOMPARE(typing.count(), 1);
    QCOMPARE(typing.at(0).at(1).toInt(), 0);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(closed.at(0).at(0).toString(), kPeer);
    // The hosted window still exists after Back; it only asked to be closed.
    QVERIFY(host.findChild<ChatWindow*>());
}

void TestChatWindow::refusedSendMarksItsOwnBubble()
{
    // An earlier outgoing bubble exists so the test can tell which bubble gets marked.
    m_window->appendOutgoing(QStringLiteral("earlier"));
    // The routing answers while the request is being emitted: the new bubble
    // must already be there, or the earlier one would be marked.
    connect(m_window.get(), &ChatWindow::sendMessageRequested, m_window.get(),
            [this] { m_window->markLatestOutgoingNotSent(); });
    composer(m_window.get())->setPlainText(QStringLiteral("held back"));
    m_window->sendCurrentMessage();

    QListWidget* messages = list(m_window.get());
    QCOMPARE(messages->count(), 2);
    // The earlier bubble stays unmarked.
    QVERIFY(!messages->item(0)->data(ChatWindow::NotSentRole).toBool());
    QListWidgetItem* refused = messages->item(1);
    QCOMPARE(refused->data(ChatWindow::TextRole).toString(), QStringLiteral("held back"));
    QVERIFY(refused->data(ChatWindow::NotSentRole).toBool());
    // The not-sent mark appears in both the time text and the bubble HTML.
    QVERIFY(refused->data(ChatWindow::TimeTextRole).toString().endsWith(QStringLiteral("Not sent")));
    QVERIFY(refused->data(ChatWindow::BubbleHtmlRole).toString().contains(QStringLiteral("Not sent")));
}

void TestChatWindow::conversationMenuOffersPlainSendOnlyWhenAsked_data()
{
    QTest::addColumn<bool>("offered");
    QTest::newRow("offered") << true;
    QTest::newRow("not offered") << false;
}

void TestChatWindow::conversationMenuOffersPlainSendOnlyWhenAsked()
{
    QFETCH(bool, offered);
    // The flag is set before the menu opens, and the menu's entries are built to match it.
    m_window->setSendWithoutEncryptionOffered(offered);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QSignalSpy spy(m_window.get(), &ChatWindow::sendWithoutEncryptionRequested);
    bool seen = false;
    // seen is captured by reference. The test relies on showConversationMenu not returning until
    // the menu has closed, so the lambda has already run when seen is compared.
    QTimer::singleShot(0, this, [&seen] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QAction* entry = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == QLatin1String("Send Without Encryption"))
                entry = action;
        seen = entry != nullptr;
        menu->close();
        // Triggering the entry, when there is one, emits the request with the peer as its
        // argument.
        if (entry)
            entry->trigger();
    });
    m_window->showConversationMenu();
    QCOMPARE(seen, offered);
    QCOMPARE(spy.count(), offered ? 1 : 0);
    if (offered)
        QCOMPARE(spy.at(0).at(0).toString(), kPeer);
}

// The first message of each day carries the day above its bubble, stored and
// live messages alike; times read as the locale writes them.
void TestChatWindow::daysAreNamedAboveTheirFirstMessage()
{
    // Two days with two messages each. Only the first message of each day should carry a header,
    // giving the pattern [first day, empty, second day, empty].
    const QDate first(2026, 12, 12);
    const QDate second = first.addDays(1);
    const QList<QDateTime> times{QDateTime(first, QTime(9, 0)), QDateTime(first, QTime(21, 30)),
                                 QDateTime(second, QTime(8, 5)), QDateTime(second, QTime(8, 6))};
    for (const QDateTime& time : times)
        m_window->appendMessage(QStringLiteral("at %1").arg(time.toString(Qt::ISODate)), false, time, true);
    const auto headers = [](QListWidget* rows) {
        QStringList result;
        for (int row = 0; row < rows->count(); ++row)
            result << rows->item(row)->data(ChatWindow::DayHeaderRole).toString();
        return result;
    };
    // The headers use the default locale's long date format.
    const QStringList expected{QLocale().toString(first, QLocale::LongFormat), QString(),
                               QLocale().toString(second, QLocale::LongFormat), QString()};
    QListWidget* rows = list(m_window.get());
    QCOMPARE(headers(rows), expected);

    // The same after the conversation is read back from the history.
    auto reopened = std::make_unique<ChatWindow>(kPeer);
    reopened->setLocalScreenName(kLocal);
    reopened->loadStoredHistory();
    QCOMPARE(headers(list(reopened.get())), expected);

    // The day takes room of its own above the bubble.
    m_window->resize(430, 900);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    const int withDay = rows->visualItemRect(rows->item(2)).height();
    const int without = rows->visualItemRect(rows->item(3)).height();
    QVERIFY2(withDay > without, qPrintable(QStringLiteral("%1 vs %2").arg(withDay).arg(without)));
}

void TestChatWindow::clockFollowsTheLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("clock");
    // en_US uses a 12-hour clock: 15:07 becomes "3:07 PM".
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << "3:07 PM";
    // de_DE uses a 24-hour clock: "15:07".
    QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << "15:07";
    // Its short format has seconds, which a message's time does not need.
    QTest::newRow("C") << QLocale::c() << "15:07";
}

void TestChatWindow::clockFollowsTheLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, clock);
    QLocale::setDefault(locale);
    // The message is at 15:07:42; the expected clock drops the 42 seconds in every locale.
    m_window->appendMessage(QStringLiteral("hi"), false, QDateTime(QDate(2026, 3, 4), QTime(15, 7, 42)), false);
    QLocale::setDefault(QLocale::c());
    // The clock text is stored on the row when it is added, so resetting the locale before this
    // check does not change it.
    QCOMPARE(list(m_window.get())->item(0)->data(ChatWindow::ClockTextRole).toString(), clock);
}

ORVEL_TEST_MAIN(TestChatWindow)
#include "tst_chatwindow.moc"
