// The conversation window's rows: reactions and corrections reaching the newest
// matching row, the message and conversation menus, search, shared links and
// files, and export.
#include "ui/chatwindow.h"
#include "ui/chatwindowbubbledelegate.h"

#include "extensions/orvelextensioncodec.h"
#include "storage/chathistory.h"
#include "support/testenvironment.h"
#include "ui/palette.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

namespace {
const QString kPeer = QStringLiteral("Jane Doe");
const QString kLocal = QStringLiteral("memyself");

QString outgoingId(const QString& text) { return OrvelExtensionCodec::messageId(kLocal, kPeer, text); }
QString incomingId(const QString& text) { return OrvelExtensionCodec::messageId(kPeer, kLocal, text); }
}

class TestChatWindowRows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void reactionReachesNewestMatchingRow();
    void correctionChangesOnlyTheNewestMatchingRow();
    void unknownIdentifierChangesNothing();
    void messageMenuEntries_data();
    void messageMenuEntries();
    void bookmarkToggles();
    void correctMessageAsksAndCuts_data();
    void correctMessageAsksAndCuts();
    void autoSecureEntryReflectsTheSetting();
    void clearVisibleConversationKeepsHistory();
    void searchFiltersRowsIgnoringCase();
    void sharedSummaryListsEachLinkOnce();
    void exportWritesTextAndHtml();
    void exportThroughTheMenu_data();
    void exportThroughTheMenu();
    void sharedEntryShowsTheSummary();
    void focusMessageInputFocusesTheComposer();
    void bubblesSitByDirectionWithinWidth_data();
    void bubblesSitByDirectionWithinWidth();
    void sealMarkIsDrawnUnderTheText_data();
    void sealMarkIsDrawnUnderTheText();
    void peerCorrectionLeavesOwnMessagesAlone();

private:
    // Looks the list up by object name on every call, so a renamed list makes this return null and
    // the test that uses it crashes instead of failing cleanly.
    QListWidget* list() const { return m_window->findChild<QListWidget*>(QStringLiteral("messageList")); }
    // Returns the message status line as a test sees it; a hidden status container reads as an
    // empty string, so tests can compare against QString() to mean "no status shown".
    QString statusText() const
    {
        // More than one label carries the name sendStatus; the one whose parent is formatBar is
        // skipped, and the first other one decides the result.
        for (QLabel* l : m_window->findChildren<QLabel*>(QStringLiteral("sendStatus")))
            if (l->parentWidget()->objectName() != QLatin1String("formatBar"))
                return l->parentWidget()->isHidden() ? QString() : l->text();
        return QString();
    }
    // Opens a menu through open(), records its entries, then triggers the one
    // named trigger (if any) after the menu closed.
    QStringList runMenu(const std::function<void()>& open, const QString& trigger = QString(),
                        QList<bool>* checked = nullptr);
    void openRowMenu(int row);

    std::unique_ptr<ChatWindow> m_window;
};

// The zero-delay timer fires only when an event loop runs, so this relies on open() showing the
// menu through a nested loop, as a popup's exec does; the lambda then reads and closes the menu
// before runMenu returns, which is what keeps the reference captures valid.
QStringList TestChatWindowRows::runMenu(const std::function<void()>& open, const QString& trigger,
                                        QList<bool>* checked)
{
    QStringList entries;
    QTimer::singleShot(0, this, [&] {
        // When open() shows no popup, for example over empty space, entries stays empty and
        // nothing is triggered.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            // Separators are recorded as "-" so expected lists show where the menu is split; texts
            // keep their mnemonic escaping, so a literal ampersand appears as "&&".
            entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
            // Checked states are appended in menu order and only for checkable actions; the
            // conversation menu has one, so callers compare against one-element lists.
            if (checked && action->isCheckable())
                checked->append(action->isChecked());
            if (!trigger.isEmpty() && action->text() == trigger)
                chosen = action;
        }
        // The menu is closed before the chosen action fires, so any modal dialog the action opens
        // becomes the active modal widget that the dialog answerers poll for, with no popup in
        // front of it.
        menu->close();
        if (chosen)
            chosen->trigger();
    });
    open();
    return entries;
}

void TestChatWindowRows::openRowMenu(int row)
{
    // Uses the centre of the row's visual rectangle, a point in the list's viewport coordinates,
    // the same space the empty-space check below uses.
    m_window->showMessageMenu(list()->visualItemRect(list()->item(row)).center());
}

void TestChatWindowRows::initTestCase()
{
    // Runs once for the whole case; history is kept under the local account, and init() wipes it
    // before every test.
    ChatHistory::setCurrentAccount(kLocal);
}

void TestChatWindowRows::init()
{
    // History is cleared before the window is built, so nothing from an earlier test is there;
    // clearVisibleConversationKeepsHistory counts exactly one stored message and would see
    // leftovers.
    ChatHistory::clearAll();
    m_window = std::make_unique<ChatWindow>(kPeer);
    // Export lines and outgoing message identifiers both use the local name, so it is set before
    // any row is appended.
    m_window->setLocalScreenName(kLocal);
    m_window->show();
    // Visual rectangles, viewport grabs and focus checks need a mapped window, so every test waits
    // until it is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestChatWindowRows::cleanup()
{
    // Destroying the window after each test keeps rows, spies' senders and settings shown in menus
    // from leaking into the next data row.
    m_window.reset();
}

// Rows 0 and 2 have the same text and direction, so they share one identifier; the reaction must
// land only on the newer row, row 2, be kept in its own role, and leave the bubble HTML as it was.
void TestChatWindowRows::reactionReachesNewestMatchingRow()
{
    m_window->appendOutgoing(QStringLiteral("same"));
    m_window->appendIncoming(QStringLiteral("between"));
    m_window->appendOutgoing(QStringLiteral("same"));
    QCOMPARE(list()->item(0)->data(ChatWindow::MessageIdRole), list()->item(2)->data(ChatWindow::MessageIdRole));

    const QString html = list()->item(2)->data(ChatWindow::BubbleHtmlRole).toString();
    m_window->applyReaction(outgoingId(QStringLiteral("same")), QStringLiteral("🎉"));
    QCOMPARE(list()->item(2)->data(ChatWindow::ReactionRole).toString(), QStringLiteral("🎉"));
    QCOMPARE(list()->item(0)->data(ChatWindow::ReactionRole).toString(), QString());
    QCOMPARE(list()->item(2)->data(ChatWindow::BubbleHtmlRole).toString(), html);
    QCOMPARE(statusText(), QStringLiteral("Reaction 🎉 applied"));
}

// Two identical outgoing rows plus a reply that quotes the second one; the reply's text contains
// the original words, but as a different message it has a different identifier, so only row 1 may
// change.
void TestChatWindowRows::correctionChangesOnlyTheNewestMatchingRow()
{
    m_window->appendOutgoing(QStringLiteral("teh plan"));
    m_window->appendOutgoing(QStringLiteral("teh plan"));
    // Quote the newest one and answer: the quoting row mentions the text too.
    runMenu([this] { openRowMenu(1); }, QStringLiteral("Quote"));
    m_window->findChild<QPlainTextEdit*>(QStringLiteral("composerEdit"))->setPlainText(QStringLiteral("see above"));
    m_window->sendCurrentMessage();
    QCOMPARE(list()->count(), 3);

    // The new text holds angle brackets: TextRole keeps them raw, the bubble HTML escapes them and
    // adds a "corrected" line, and the identifier stays the one made from the old text, so later
    // reactions still find the row.
    m_window->applyCorrection(outgoingId(QStringLiteral("teh plan")), QStringLiteral("the <plan>"));
    QCOMPARE(list()->item(1)->data(ChatWindow::TextRole).toString(), QStringLiteral("the <plan>"));
    QCOMPARE(list()->item(1)->data(ChatWindow::BubbleHtmlRole).toString(),
             QStringLiteral("<div>the &lt;plan&gt;</div><div style='font-size:10px;color:#6B7280'>corrected</div>"));
    QCOMPARE(list()->item(1)->data(ChatWindow::MessageIdRole).toString(), outgoingId(QStringLiteral("teh plan")));
    QCOMPARE(list()->item(0)->data(ChatWindow::TextRole).toString(), QStringLiteral("teh plan"));
    QCOMPARE(list()->item(2)->data(ChatWindow::TextRole).toString(), QStringLiteral("↪ teh plan\nsee above"));
    QCOMPARE(statusText(), QStringLiteral("Message corrected"));
}

// An incoming row is named only by the identifier made from peer to local; the outgoing-direction
// one must change neither reaction nor text and leave the status empty.
void TestChatWindowRows::unknownIdentifierChangesNothing()
{
    m_window->appendIncoming(QStringLiteral("hello"));
    // An identifier computed in the wrong direction names no row.
    m_window->applyReaction(outgoingId(QStringLiteral("hello")), QStringLiteral("👍"));
    m_window->applyCorrection(outgoingId(QStringLiteral("hello")), QStringLiteral("changed"));
    QCOMPARE(list()->item(0)->data(ChatWindow::ReactionRole).toString(), QString());
    QCOMPARE(list()->item(0)->data(ChatWindow::TextRole).toString(), QStringLiteral("hello"));
    QCOMPARE(statusText(), QString());
    m_window->applyReaction(incomingId(QStringLiteral("hello")), QStringLiteral("👍"));
    QCOMPARE(list()->item(0)->data(ChatWindow::ReactionRole).toString(), QStringLiteral("👍"));
}

// The incoming menu has four entries; an outgoing row adds "Correct message" at the end, as only
// one's own messages can be corrected.
void TestChatWindowRows::messageMenuEntries_data()
{
    QTest::addColumn<bool>("outgoing");
    QTest::addColumn<QStringList>("entries");

    const QStringList common{"Copy", "Quote", "Send 👍 reaction", "Bookmark message"};
    QTest::newRow("incoming") << false << common;
    QTest::newRow("outgoing") << true << (common + QStringList{"Correct message"});
}

void TestChatWindowRows::messageMenuEntries()
{
    QFETCH(bool, outgoing);
    QFETCH(QStringList, entries);

    m_window->appendMessage(QStringLiteral("copy me"), outgoing, QDateTime::currentDateTime(), false);
    // The entries are recorded while "Copy" is triggered, which must put the raw row text on the
    // clipboard.
    QCOMPARE(runMenu([this] { openRowMenu(0); }, QStringLiteral("Copy")), entries);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("copy me"));

    // The spy is made after the copy step, so it counts only the reaction request; its arguments
    // are the peer, the row's identifier and the emoji.
    QSignalSpy reaction(m_window.get(), &ChatWindow::reactionRequested);
    runMenu([this] { openRowMenu(0); }, QStringLiteral("Send 👍 reaction"));
    QCOMPARE(reaction.count(), 1);
    QCOMPARE(reaction.at(0).at(0).toString(), kPeer);
    // The identifier follows the row's direction, e.g. an incoming "copy me" is named by
    // incomingId, not outgoingId.
    QCOMPARE(reaction.at(0).at(1).toString(),
             outgoing ? outgoingId(QStringLiteral("copy me")) : incomingId(QStringLiteral("copy me")));
    QCOMPARE(reaction.at(0).at(2).toString(), QStringLiteral("👍"));
    // The request alone changes nothing; the routing applies it.
    QCOMPARE(list()->item(0)->data(ChatWindow::ReactionRole).toString(), QString());

    // Empty space below the rows has no menu.
    bool opened = false;
    // A probe for any popup: if one opens it is recorded and closed, so a wrong menu cannot block
    // the test.
    QTimer::singleShot(0, this, [&opened] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            opened = true;
            popup->close();
        }
    });
    // Three pixels above the viewport's bottom edge lies below the single row, so no item is hit
    // and no menu may open.
    m_window->showMessageMenu(QPoint(5, list()->viewport()->height() - 3));
    // Runs the probe's zero timer even if showMessageMenu returned without running an event loop.
    QApplication::processEvents();
    QVERIFY(!opened);
}

// The first trigger marks the row and shows a status; the second menu must offer "Remove bookmark"
// instead, and triggering it clears the role again.
void TestChatWindowRows::bookmarkToggles()
{
    m_window->appendIncoming(QStringLiteral("keep this"));
    runMenu([this] { openRowMenu(0); }, QStringLiteral("Bookmark message"));
    QCOMPARE(list()->item(0)->data(ChatWindow::BookmarkedRole).toBool(), true);
    QCOMPARE(statusText(), QStringLiteral("Message bookmarked"));
    const QStringList entries = runMenu([this] { openRowMenu(0); }, QStringLiteral("Remove bookmark"));
    QVERIFY(entries.contains(QStringLiteral("Remove bookmark")));
    QCOMPARE(list()->item(0)->data(ChatWindow::BookmarkedRole).toBool(), false);
    QCOMPARE(statusText(), QStringLiteral("Bookmark removed"));
}

// Each row gives the text typed into the dialog, whether it is accepted and the text expected in
// the request; an empty expectation means no request at all.
void TestChatWindowRows::correctMessageAsksAndCuts_data()
{
    QTest::addColumn<QString>("entered");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("requested");

    QTest::newRow("accepted") << "fixed text" << true << "fixed text";
    // 4100 characters are cut to the first 4000 before the request is sent.
    QTest::newRow("cut to 4000") << QString(4100, QLatin1Char('x')) << true << QString(4000, QLatin1Char('x'));
    // Text made only of spaces and newlines counts as blank, even when the dialog is accepted.
    QTest::newRow("blank ignored") << "  \n " << true << QString();
    QTest::newRow("cancelled") << "other" << false << QString();
}

void TestChatWindowRows::correctMessageAsksAndCuts()
{
    QFETCH(QString, entered);
    QFETCH(bool, accept);
    QFETCH(QString, requested);

    m_window->appendOutgoing(QStringLiteral("orignal"));
    QSignalSpy spy(m_window.get(), &ChatWindow::correctionRequested);
    QString shownLabel;
    QString shownText;
    QString shownTitle;
    // The dialog opens only after the menu closes and the action fires, so this polls every 10 ms
    // and reschedules itself through its own by-reference capture; that reference stays valid
    // because runMenu does not return until the dialog is closed.
    std::function<void()> answer = [&] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(10, this, answer);
            return;
        }
        shownTitle = dialog->windowTitle();
        shownLabel = dialog->labelText();
        shownText = dialog->textValue();
        // The prefilled text is replaced before accepting or rejecting, so the result depends only
        // on the entered text.
        dialog->setTextValue(entered);
        accept ? dialog->accept() : dialog->reject();
    };
    // This first poll is queued before the menu opens; the menu's own zero-delay timer runs first
    // and triggers the action that opens the dialog.
    QTimer::singleShot(10, this, answer);
    runMenu([this] { openRowMenu(0); }, QStringLiteral("Correct message"));

    QCOMPARE(shownTitle, QStringLiteral("Correct Message"));
    QCOMPARE(shownLabel, QStringLiteral("Corrected text:"));
    QCOMPARE(shownText, QStringLiteral("orignal"));
    if (requested.isEmpty()) {
        QCOMPARE(spy.count(), 0);
    } else {
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).toString(), outgoingId(QStringLiteral("orignal")));
        QCOMPARE(spy.at(0).at(2).toString(), requested);
    }
    // The window only asks for a correction; the row's text stays the same in every case until
    // routing applies one.
    QCOMPARE(list()->item(0)->data(ChatWindow::TextRole).toString(), QStringLiteral("orignal"));
}

void TestChatWindowRows::autoSecureEntryReflectsTheSetting()
{
    QSignalSpy spy(m_window.get(), &ChatWindow::autoSecureChanged);
    QList<bool> checked;
    const QStringList entries = runMenu([this] { m_window->showConversationMenu(); }, QString(), &checked);
    // "&&" is the menu's escaped ampersand; the "-" entries mark the two separators.
    QCOMPARE(entries, (QStringList{"Send file", "Search conversation", "Export as text", "Export as HTML", "-",
                                   "Shared links && files", "Security details", "Automatically Secure This Buddy", "-",
                                   "Clear visible conversation"}));
    // Of all the entries only the auto-secure one is checkable, and it starts unchecked.
    QCOMPARE(checked, QList<bool>{false});

    // The routing reports the stored setting; the entry shows it and turns it off.
    m_window->setAutoSecure(true);
    checked.clear();
    // Triggering a checked entry unchecks it and emits the peer with the new value, false.
    runMenu([this] { m_window->showConversationMenu(); }, QStringLiteral("Automatically Secure This Buddy"), &checked);
    QCOMPARE(checked, QList<bool>{true});
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), kPeer);
    QCOMPARE(spy.at(0).at(1).toBool(), false);

    checked.clear();
    // The window keeps the toggled state itself: the next menu shows it unchecked, and triggering
    // again emits true.
    runMenu([this] { m_window->showConversationMenu(); }, QStringLiteral("Automatically Secure This Buddy"), &checked);
    QCOMPARE(checked, QList<bool>{false});
    QCOMPARE(spy.at(1).at(1).toBool(), true);

    // These two entries only emit their signals, once per trigger.
    QSignalSpy file(m_window.get(), &ChatWindow::sendFileRequested);
    QSignalSpy security(m_window.get(), &ChatWindow::securityDetailsRequested);
    runMenu([this] { m_window->showConversationMenu(); }, QStringLiteral("Send file"));
    runMenu([this] { m_window->showConversationMenu(); }, QStringLiteral("Security details"));
    QCOMPARE(file.count(), 1);
    QCOMPARE(security.count(), 1);
}

// Clearing removes every visible row, yet the stored history still loads one message and the
// completed file is still listed among shared files.
void TestChatWindowRows::clearVisibleConversationKeepsHistory()
{
    m_window->appendIncoming(QStringLiteral("one"));
    m_window->addCompletedFile(QStringLiteral("a.txt"), true);
    runMenu([this] { m_window->showConversationMenu(); }, QStringLiteral("Clear visible conversation"));
    QCOMPARE(list()->count(), 0);
    QCOMPARE(ChatHistory::load(kPeer, 0).size(), 1);
    QCOMPARE(m_window->sharedFiles().size(), 1);
}

// The search bar starts hidden and the "Search conversation" entry shows it; filtering happens as
// the text changes, with the term trimmed and compared without case, so "  lunch " keeps rows 0
// and 1 and hides row 2.
void TestChatWindowRows::searchFiltersRowsIgnoringCase()
{
    m_window->appendIncoming(QStringLiteral("Lunch at noon?"));
    m_window->appendOutgoing(QStringLiteral("sure, LUNCH works"));
    m_window->appendIncoming(QStringLiteral("great"));
    auto* field = m_window->findChild<QLineEdit*>(QStringLiteral("searchField"));
    QVERIFY(field->parentWidget()->isHidden());

    runMenu([this] { m_window->showConversationMenu(); }, QStringLiteral("Search conversation"));
    QVERIFY(!field->parentWidget()->isHidden());
    field->setText(QStringLiteral("  lunch "));
    QCOMPARE(list()->item(0)->isHidden(), false);
    QCOMPARE(list()->item(1)->isHidden(), false);
    QCOMPARE(list()->item(2)->isHidden(), true);

    // Hidden rows are still exported.
    QVERIFY(m_window->exportText(false).contains(QStringLiteral("great")));

    // Closing search clears the term and shows every row again.
    m_window->toggleSearch();
    QVERIFY(field->parentWidget()->isHidden());
    QCOMPARE(field->text(), QString());
    QCOMPARE(list()->item(2)->isHidden(), false);
}

// With nothing shared, each section shows a placeholder line; links are then listed once each in
// order of first appearance, found anywhere in a message or on a line of their own.
void TestChatWindowRows::sharedSummaryListsEachLinkOnce()
{
    QCOMPARE(m_window->sharedSummary(),
             QStringLiteral("Links\nNo links yet\n\nFiles\nNo completed file transfers yet"));
    m_window->appendIncoming(QStringLiteral("look https://example.org/a and HTTP://x.test/b"));
    m_window->appendOutgoing(QStringLiteral("https://example.org/a"));
    m_window->appendIncoming(QStringLiteral("again https://example.org/a\nhttps://example.org/A"));
    m_window->addCompletedFile(QStringLiteral("photo.jpg"), true);
    m_window->addCompletedFile(QStringLiteral("notes.txt"), false);
    QCOMPARE(m_window->sharedSummary(),
             QStringLiteral("Links\nhttps://example.org/a\nHTTP://x.test/b\nhttps://example.org/A\n\n"
                            "Files\nphoto.jpg • OCFT2 encrypted\nnotes.txt • OCFT1 plaintext"));
}

// The text form writes "name: text" lines and keeps raw markup and newlines; the HTML form escapes
// <, > and &, turns newlines into <br> and adds a heading with the peer's name.
void TestChatWindowRows::exportWritesTextAndHtml()
{
    m_window->appendIncoming(QStringLiteral("a <b>bold</b> hi\nthere"));
    m_window->appendOutgoing(QStringLiteral("me & you"));
    QCOMPARE(m_window->exportText(false),
             QStringLiteral("Jane Doe: a <b>bold</b> hi\nthere\nmemyself: me & you\n"));
    QCOMPARE(m_window->exportText(true),
             QStringLiteral("<html><body><h2>Orvel Dora - Jane Doe</h2>"
                            "<p><b>Jane Doe:</b> a &lt;b&gt;bold&lt;/b&gt; hi<br>there</p>"
                            "<p><b>memyself:</b> me &amp; you</p></body></html>"));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.txt"));
    // The written file must match exportText exactly, read back as UTF-8.
    QVERIFY(m_window->writeExport(path, false));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QCOMPARE(QString::fromUtf8(file.readAll()), m_window->exportText(false));
    // A target in a folder that does not exist makes writeExport return false; no folders are
    // created.
    QVERIFY(!m_window->writeExport(dir.filePath(QStringLiteral("missing/folder/out.txt")), false));
    // A device that takes no data fails on writing, not on opening.
    if (QFileInfo::exists(QStringLiteral("/dev/full")))
        QVERIFY(!m_window->writeExport(QStringLiteral("/dev/full"), true));
}

// Answers the next modal dialog of type T with answer(dialog), polling until it appears.
template <typename T>
static void answerModal(QObject* context, std::function<void(T*)> answer)
{
    // Each poll queues the next one itself: a poller holding a pointer to
    // itself would never be freed.
    QTimer::singleShot(10, context, [context, answer] {
        // Polls run in the context object's thread and stop if it is destroyed; while no dialog of
        // type T is active, a new poll is queued every 10 ms.
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget()))
            answer(dialog);
        else
            answerModal<T>(context, answer);
    });
}

// Each row gives the conversation-menu entry, the dialog title, the proposed file name built from
// the peer name and the export extension, the export form and the name filter the dialog selects.
void TestChatWindowRows::exportThroughTheMenu_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("proposed");
    QTest::addColumn<bool>("html");
    QTest::addColumn<QString>("filter");

    QTest::newRow("text") << "Export as text" << "Export as text" << "orvel-chat-Jane Doe.txt" << false
                          << "Text file (*.txt)";
    QTest::newRow("html") << "Export as HTML" << "Export as HTML" << "orvel-chat-Jane Doe.html" << true
                          << "HTML file (*.html)";
}

void TestChatWindowRows::exportThroughTheMenu()
{
    QFETCH(QString, entry);
    QFETCH(QString, title);
    QFETCH(QString, proposed);
    QFETCH(bool, html);
    QFETCH(QString, filter);

    m_window->appendIncoming(QStringLiteral("export me"));
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("saved"));
    QString shownTitle;
    QStringList shownFiles;
    QString shownFilter;
    QString savedPath;
    // The answer records what the dialog showed, then points it at a file inside the temporary
    // folder and accepts it through the meta-object call.
    answerModal<QFileDialog>(this, [&](QFileDialog* dialog) {
        shownTitle = dialog->windowTitle();
        shownFilter = dialog->selectedNameFilter();
        shownFiles = dialog->selectedFiles();
        dialog->selectFile(target);
        QMetaObject::invokeMethod(dialog, "accept");
        // The dialog's directory model loads asynchronously and may settle on
        // the proposed name instead of the typed one; follow what it accepted.
        savedPath = dialog->selectedFiles().value(0);
    });
    runMenu([this] { m_window->showConversationMenu(); }, entry);
    QCOMPARE(shownTitle, title);
    // Only the file name is compared, since the proposed folder is not fixed.
    QCOMPARE(QFileInfo(shownFiles.value(0)).fileName(), proposed);
    QCOMPARE(shownFilter, filter);
    // On failure the message prints the path the dialog accepted.
    QVERIFY2(savedPath.startsWith(dir.path()), qPrintable(savedPath));
    QFile file(savedPath);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    // The saved file holds the same text as exportText for the chosen form.
    QCOMPARE(QString::fromUtf8(file.readAll()), m_window->exportText(html));
}

// The entry shows a message box titled "Shared" whose text is exactly sharedSummary().
void TestChatWindowRows::sharedEntryShowsTheSummary()
{
    m_window->appendIncoming(QStringLiteral("https://example.org/x"));
    QString shown;
    answerModal<QMessageBox>(this, [&](QMessageBox* box) {
        shown = box->windowTitle() + QLatin1Char('|') + box->text();
        box->accept();
    });
    runMenu([this] { m_window->showConversationMenu(); }, QStringLiteral("Shared links && files"));
    QCOMPARE(shown, QStringLiteral("Shared|") + m_window->sharedSummary());
    QVERIFY(shown.contains(QStringLiteral("https://example.org/x")));
}

// The search field is focused first so focusMessageInput has to move focus, and the cursor is put
// at the start so the test sees it moved to the end; QTRY_VERIFY waits because focus changes
// arrive as events.
void TestChatWindowRows::focusMessageInputFocusesTheComposer()
{
    auto* composer = m_window->findChild<QPlainTextEdit*>(QStringLiteral("composerEdit"));
    auto* search = m_window->findChild<QLineEdit*>(QStringLiteral("searchField"));
    QVERIFY(composer && search);
    composer->setPlainText(QStringLiteral("draft text"));
    composer->moveCursor(QTextCursor::Start);
    m_window->activateWindow();
    search->setFocus();
    m_window->focusMessageInput();
    QTRY_VERIFY(composer->hasFocus());
    QCOMPARE(composer->textCursor().position(), QStringLiteral("draft text").size());
}

// "word " repeated 120 times is 600 characters, so the long rows go past the 100-character
// threshold the test uses, and the rich row wraps that text in bold markup.
void TestChatWindowRows::bubblesSitByDirectionWithinWidth_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("outgoing");

    const QString longText = QStringLiteral("word ").repeated(120);
    QTest::newRow("short incoming") << "hi" << false;
    QTest::newRow("short outgoing") << "hi" << true;
    QTest::newRow("long incoming") << longText << false;
    QTest::newRow("long outgoing rich") << QStringLiteral("<b>%1</b>").arg(longText) << true;
    QTest::newRow("many lines") << "a\nb\nc\nd" << false;
}

void TestChatWindowRows::bubblesSitByDirectionWithinWidth()
{
    QFETCH(QString, text);
    QFETCH(bool, outgoing);

    // A one-character row in the other direction comes first; as index 0 it is the single-line
    // reference for the height check.
    m_window->appendMessage(QStringLiteral("x"), !outgoing, QDateTime::currentDateTime(), false);
    m_window->appendMessage(text, outgoing, QDateTime::currentDateTime(), false);
    // Lets the list lay out its items before rectangles are read.
    QApplication::processEvents();
    auto* delegate = qobject_cast<ChatWindowBubbleDelegate*>(list()->itemDelegate());
    QVERIFY(delegate);
    const QModelIndex index = list()->model()->index(1, 0);
    const QRect row = list()->visualRect(index);
    const QRect bubble = delegate->bubbleRect(row, index);
    // The widest allowed bubble is three quarters of the window width, using integer division.
    const int maximum = m_window->width() * 3 / 4;

    QVERIFY2(bubble.width() <= maximum, qPrintable(QString::number(bubble.width())));
    // The row is 12 pixels taller than its bubble, and the bubble sits 4 pixels in from the right
    // edge for outgoing rows or from the left edge for incoming ones.
    QCOMPARE(row.height(), bubble.height() + 12);
    if (outgoing)
        QCOMPARE(bubble.right(), row.right() - 4);
    else
        QCOMPARE(bubble.left(), row.left() + 4);
    // Long texts wrap to the widest bubble; several lines make a taller one
    // than a single line does.
    const QRect single = delegate->bubbleRect(list()->visualRect(list()->model()->index(0, 0)),
                                              list()->model()->index(0, 0));
    // A text over 100 characters must wrap to within 50 pixels of the maximum width.
    if (text.size() > 100)
        QVERIFY(bubble.width() >= maximum - 50);
    if (text.size() > 100 || text.contains(QLatin1Char('\n')))
        QVERIFY(bubble.height() > 2 * single.height() - 40);
    // These two widths check integer rounding: 241 × 3 / 4 = 180.75 gives 180, and 242 × 3 / 4 =
    // 181.5 gives 181.
    QCOMPARE(ChatWindowBubbleDelegate::maximumBubbleWidth(241), 180);
    QCOMPARE(ChatWindowBubbleDelegate::maximumBubbleWidth(242), 181);
}

void TestChatWindowRows::sealMarkIsDrawnUnderTheText_data()
{
    // An unknown seal draws no mark; every other seal draws one, and only NotSealedWarning also
    // gives the bubble an error-coloured border.
    QTest::addColumn<int>("seal");
    QTest::addColumn<bool>("marked");
    QTest::addColumn<bool>("warningBorder");
    QTest::newRow("not known") << int(ChatWindow::SealUnknown) << false << false;
    QTest::newRow("sealed") << int(ChatWindow::Sealed) << true << false;
    QTest::newRow("plain") << int(ChatWindow::NotSealed) << true << false;
    QTest::newRow("plain while secure") << int(ChatWindow::NotSealedWarning) << true << true;
}

void TestChatWindowRows::sealMarkIsDrawnUnderTheText()
{
    QFETCH(int, seal);
    QFETCH(bool, marked);
    QFETCH(bool, warningBorder);
    // The sender types what a mark would say; the text stays the text.
    const QString text = QStringLiteral("🔒 End-to-end encrypted");
    // This row uses the default seal; the "not known" row expects the same height, so the default
    // draws no mark and this row is the unmarked reference.
    m_window->appendIncoming(text);
    m_window->appendIncoming(text, ChatWindow::Seal(seal));
    QApplication::processEvents();
    // The row keeps both the raw text and the seal it was given, as an int.
    QCOMPARE(list()->item(1)->data(ChatWindow::TextRole).toString(), text);
    QCOMPARE(list()->item(1)->data(ChatWindow::SealRole).toInt(), seal);

    auto* delegate = qobject_cast<ChatWindowBubbleDelegate*>(list()->itemDelegate());
    QVERIFY(delegate);
    const QModelIndex unmarkedIndex = list()->model()->index(0, 0);
    const QModelIndex index = list()->model()->index(1, 0);
    const QRect unmarked = delegate->bubbleRect(list()->visualRect(unmarkedIndex), unmarkedIndex);
    const QRect bubble = delegate->bubbleRect(list()->visualRect(index), index);
    // A mark takes a line of its own under the time.
    QCOMPARE(bubble.height() > unmarked.height(), marked);

    // Samples the viewport one pixel inside the bubble's left edge at its vertical centre, where
    // the border is, and counts it as error-coloured when each channel is within 40 of
    // Palette::error.
    const QImage shot = list()->viewport()->grab().toImage();
    const QColor border = shot.pixelColor(bubble.left() + 1, bubble.center().y());
    const QColor error(Palette::error);
    const bool isError = qAbs(border.red() - error.red()) < 40 && qAbs(border.green() - error.green()) < 40
                         && qAbs(border.blue() - error.blue()) < 40;
    QCOMPARE(isError, warningBorder);
}

// A peer correction reaches only incoming rows: the outgoing-direction identifier matches row 0
// but leaves it alone, while the incoming one rewrites row 1 and marks it corrected.
void TestChatWindowRows::peerCorrectionLeavesOwnMessagesAlone()
{
    m_window->appendOutgoing(QStringLiteral("same words"));
    m_window->appendIncoming(QStringLiteral("same words"));
    m_window->applyPeerCorrection(outgoingId(QStringLiteral("same words")), QStringLiteral("rewritten"));
    QCOMPARE(list()->item(0)->data(ChatWindow::TextRole).toString(), QStringLiteral("same words"));
    QCOMPARE(list()->item(1)->data(ChatWindow::TextRole).toString(), QStringLiteral("same words"));
    m_window->applyPeerCorrection(incomingId(QStringLiteral("same words")), QStringLiteral("their fix"));
    QCOMPARE(list()->item(0)->data(ChatWindow::TextRole).toString(), QStringLiteral("same words"));
    QCOMPARE(list()->item(1)->data(ChatWindow::TextRole).toString(), QStringLiteral("their fix"));
    QVERIFY(list()->item(1)->data(ChatWindow::CorrectedRole).toBool());
}

ORVEL_TEST_MAIN(TestChatWindowRows)
#include "tst_chatwindowrows.moc"
