// Hostile HTML from people the user never chose to hear from: a message from
// a stranger, a buddy's profile and away message, a room message and a room
// invitation. Each names a trap file in every way a rich-text engine could
// fetch it; the kernel reports any open or read of that file, and none may
// happen, neither while the text arrives nor while it is painted.
#include "app/routingstate.h"
#include "oscar/basichtml.h"
#include "oscar/oscarclient.h"
#include "oscar/safetextdocument.h"
#include "support/fakeoscarchat.h"
#include "support/filetrap.h"
#include "support/forgedinstantmessage.h"
#include "support/roomscene.h"
#include "support/testenvironment.h"
#include "ui/buddylistwindow.h"
#include "ui/chatswindow.h"
#include "ui/chatwindow.h"
#include "ui/chatwindowbubbledelegate.h"
#include "ui/mainwindow.h"
#include "ui/profilepage.h"
#include "ui/roomchatpage.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QSet>
#include <QTest>

#include <memory>

namespace {

// Waits here share the scene's own timeout, long enough for a full trip through the fake server
// and back.
constexpr int kWait = RoomScene::TimeoutMs;

// Paints a widget and everything in it, as showing it would.
void paint(QWidget* widget)
{
    // A fixed size gives the text a width to lay out in; rendering into an off-screen image paints
    // every child, so any picture the text names would be fetched now.
    widget->resize(480, 640);
    QImage image(widget->size(), QImage::Format_ARGB32);
    widget->render(&image);
}

} // namespace

class TestHostileHtml : public QObject
{
    Q_OBJECT

private:
    // cleanup reads touches() only to discard them, so each later reading covers just what
    // happened since the row began.
    FileTrap trap;
    // Built only after the working directory moves to the trap's, and reset before it is restored.
    std::unique_ptr<RoomScene> scene;
    QString roomCookie;
    QString savedDirectory;
    // Another window has the focus, so messages are also notified.
    std::unique_ptr<QWidget> elsewhere;
    // Counts up across all rows and test functions, so no two rows send the same first word.
    int mark = 0;

    // The row's text with the trap's names filled in: %1 its path, %2 its
    // file URL, %3 its name relative to the working directory.
    QString withTrap(const QString& text) const
    {
        return QString(text).replace(QLatin1String("%1"), trap.path())
            .replace(QLatin1String("%2"), trap.url().toString())
            .replace(QLatin1String("%3"), trap.fileName());
    }

    // A word that tells this row's text apart from the ones before it.
    QString nextMark() { return QStringLiteral("mark%1").arg(++mark); }

    // Columns: the hostile text with placeholders, what BasicHtml::sanitize should leave of it,
    // and what BasicHtml::plainText should leave; the expected columns keep the same placeholders,
    // filled in the same way before comparing.
    void hostileRows()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("sanitized");
        QTest::addColumn<QString>("plain");

        QTest::newRow("table background, path")
            << "<table background=\"%1\"><tr><td>hi</td></tr></table>" << "hi" << "hi";
        QTest::newRow("table background, file url")
            << "<table background=\"%2\"><tr><td>hi</td></tr></table>" << "hi" << "hi";
        QTest::newRow("table background, relative")
            << "<table background=\"%3\"><tr><td>hi</td></tr></table>" << "hi" << "hi";
        QTest::newRow("body background") << "<body background=\"%1\">hi</body>" << "hi" << "hi";
        QTest::newRow("background image in a style")
            << "<span style=\"background-image:url(%1)\">hi</span>" << "<span>hi</span>" << "hi";
        QTest::newRow("image, path") << "<img src=\"%1\">hi" << "hi" << "hi";
        QTest::newRow("image, file url") << "<img src=\"%2\">hi" << "hi" << "hi";
        QTest::newRow("image, relative") << "<IMG SRC=%3>hi" << "hi" << "hi";
        // The inner <img> and the broken "<im" around it go, and what remains is inert text: the
        // path survives only as escaped characters, never as an attribute.
        QTest::newRow("image hidden inside a tag")
            << "<im<img>g src=\"%1\">" << "g src=\"%1\"&gt;" << "g src=\"%1\">";
        QTest::newRow("style sheet")
            << "<style>@import url(%1); span{background:url(%1)}</style><span>hi</span>" << "<span>hi</span>" << "hi";
        QTest::newRow("linked style sheet") << "<link rel=stylesheet href=\"%1\">hi" << "hi" << "hi";
        QTest::newRow("image in svg") << "<svg><image href=\"%1\"/></svg>hi" << "hi" << "hi";
    }

private slots:
    // The directory must change before the scene starts, or relative names ("%3" rows) would
    // resolve elsewhere and miss the trap.
    void initTestCase()
    {
        QVERIFY2(trap.isValid(), "inotify is needed to watch the trap");
        // Relative names resolve against the trap's directory.
        savedDirectory = QDir::currentPath();
        QVERIFY(QDir::setCurrent(trap.directory()));
        scene = std::make_unique<RoomScene>();
        QVERIFY(scene->ready());
        roomCookie = scene->aliceJoins(QStringLiteral("Hostile Hall"));
        QVERIFY(!roomCookie.isEmpty());
        elsewhere = std::make_unique<QWidget>();
        elsewhere->show();
        elsewhere->activateWindow();
        // Messages are notified only while the main window lacks focus, and activation takes
        // events to arrive, hence the wait.
        QTRY_VERIFY_WITH_TIMEOUT(!scene->app.graph->mainWindow->isActiveWindow(), kWait);
        // Starting the program and joining the room must not have touched the trap either.
        QVERIFY(trap.touches().isEmpty());
    }

    void cleanupTestCase()
    {
        elsewhere.reset();
        scene.reset();
        QDir::setCurrent(savedDirectory);
    }

    void cleanup()
    {
        // Whatever a row did, it was seen by the row itself; start clean.
        trap.touches();
    }

    // The trap itself works: an ordinary rich-text document opens the file
    // the moment it is given such a text.
    void ordinaryDocumentSpringsTheTrap()
    {
        // A control: if a plain QTextDocument did not spring the trap, the empty lists the other
        // tests expect would prove nothing.
        QTextDocument document;
        document.setHtml(withTrap(QStringLiteral("<table background=\"%1\"><tr><td>hi</td></tr></table>")));
        QVERIFY(!trap.touches().isEmpty());
    }

    void sanitizerKeepsNoNameOfTheTrap_data() { hostileRows(); }
    void sanitizerKeepsNoNameOfTheTrap()
    {
        QFETCH(QString, html);
        QFETCH(QString, sanitized);
        QFETCH(QString, plain);
        // Both sides get the same placeholders filled in, so the row's text, not the trap's path,
        // is what is compared.
        QCOMPARE(BasicHtml::sanitize(withTrap(html)), withTrap(sanitized));
        QCOMPARE(BasicHtml::plainText(withTrap(html)), withTrap(plain));
        QCOMPARE(trap.touches(), QStringList());
    }

    // Even text that never went through the sanitiser makes the safe
    // document fetch nothing, laid out and painted.
    void safeDocumentFetchesNothing_data() { hostileRows(); }
    void safeDocumentFetchesNothing()
    {
        QFETCH(QString, html);
        SafeTextDocument document;
        // The text goes in unsanitised, so only the document itself can stop the fetch.
        document.setHtml(withTrap(html));
        // Without a width the layout has nothing to draw; drawing and reading plain text are the
        // further moments an engine might load a resource.
        document.setTextWidth(300);
        QImage image(320, 200, QImage::Format_ARGB32);
        QPainter painter(&image);
        document.documentLayout()->draw(&painter, QAbstractTextDocumentLayout::PaintContext());
        painter.end();
        document.toPlainText();
        QCOMPARE(trap.touches(), QStringList());
    }

    void safeDocumentShowsOwnPictures()
    {
        SafeTextDocument document;
        // The program's own bundled picture still loads, while the trap named as a file URL or as
        // a bare path yields a null result.
        QVERIFY(!SafeTextDocument::ownResource(QTextDocument::ImageResource, QUrl(QStringLiteral("qrc:/orvel_chat_app_icon.png")))
                     .isNull());
        QVERIFY(SafeTextDocument::ownResource(QTextDocument::ImageResource, trap.url()).isNull());
        QVERIFY(SafeTextDocument::ownResource(QTextDocument::ImageResource, QUrl(trap.path())).isNull());
        QCOMPARE(trap.touches(), QStringList());
    }

    // From someone who is not a buddy: the conversation, its bubble, the
    // conversations row and the notification.
    void strangersMessageFetchesNothing_data() { hostileRows(); }
    void strangersMessageFetchesNothing()
    {
        QFETCH(QString, html);
        QFETCH(QString, sanitized);
        QFETCH(QString, plain);
        const QString stranger = QStringLiteral("mallory");
        const QString marked = nextMark();
        // The count before sending, so the wait below sees this row's notification and not an
        // earlier one.
        const int notified = scene->app.notifier->notifications.size();
        QVERIFY(ForgedInstantMessage::deliver(scene->app.server, scene->app.screenName, stranger,
                                              marked + QLatin1Char(' ') + withTrap(html)));
        ChatWindow* window = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((window = scene->app.state.conversations.find(stranger)), kWait);
        auto* list = window->findChild<QListWidget*>(QStringLiteral("messageList"));
        QVERIFY(list);
        // The conversation keeps earlier rows' messages, so only a last item starting with this
        // row's mark shows this row's message has arrived.
        QTRY_VERIFY_WITH_TIMEOUT(list->count() > 0
                                     && list->item(list->count() - 1)->data(ChatWindow::TextRole).toString().startsWith(marked),
                                 kWait);
        const QString bubble = list->item(list->count() - 1)->data(ChatWindow::BubbleHtmlRole).toString();
        // The bubble holds the sanitised form, while the notification and the conversations row
        // below hold plain text with whitespace collapsed by simplified().
        QVERIFY2(bubble.contains(marked + QLatin1Char(' ') + withTrap(sanitized)), qPrintable(bubble));
        // Painting the whole window lays out and draws the bubble, where an image or background
        // would be fetched.
        paint(window);

        QTRY_VERIFY_WITH_TIMEOUT(scene->app.notifier->notifications.size() > notified, kWait);
        const QString expectedLine = (marked + QLatin1Char(' ') + withTrap(plain)).simplified();
        QCOMPARE(scene->app.notifier->notifications.last().body, expectedLine);
        QCOMPARE(scene->app.state.conversations.row(stranger).lastMessage, expectedLine);
        QCOMPARE(trap.touches(), QStringList());
    }

    void profileAndAwayMessageFetchNothing_data() { hostileRows(); }
    void profileAndAwayMessageFetchNothing()
    {
        QFETCH(QString, html);
        QFETCH(QString, plain);
        const QString marked = nextMark();
        scene->bobClient->setProfile(marked + QLatin1Char(' ') + withTrap(html));
        // The away message carries the same hostile text, told apart by " away " after the mark.
        scene->bobClient->setAway(marked + QStringLiteral(" away ") + withTrap(html));
        // The server has the new texts once they can be read back.
        QTRY_VERIFY_WITH_TIMEOUT(scene->app.server.account(RoomScene::Bob)
                                     ->data.value(QStringLiteral("locate/4")).toByteArray().startsWith(marked.toUtf8()),
                                 kWait);
        // Asks for the profile the way the buddy list does; the page appears only once the answer
        // has come back.
        emit scene->app.graph->mainWindow->buddyListPage->openProfileRequested(RoomScene::Bob);
        QTRY_VERIFY_WITH_TIMEOUT(scene->app.state.profilePage, kWait);
        auto* details = scene->app.state.profilePage->findChild<QLabel*>(QStringLiteral("details"));
        QVERIFY(details);
        const QString profileText = marked + QLatin1Char(' ') + withTrap(plain);
        // Lines in the details label follow headings "Profile" and "Away", each on a line of its
        // own.
        QTRY_VERIFY_WITH_TIMEOUT(details->text().contains(QStringLiteral("Profile\n") + profileText), kWait);
        QVERIFY2(details->text().contains(QStringLiteral("Away\n") + marked + QStringLiteral(" away ") + withTrap(plain)),
                 qPrintable(details->text()));
        // A plain-text label shows any markup that reaches it as characters and never interprets
        // it.
        QCOMPARE(details->textFormat(), Qt::PlainText);
        paint(scene->app.state.profilePage);
        QCOMPARE(trap.touches(), QStringList());
    }

    void roomMessageFetchesNothing_data() { hostileRows(); }
    void roomMessageFetchesNothing()
    {
        QFETCH(QString, plain);
        QFETCH(QString, html);
        RoomChatPage* page = scene->page(roomCookie);
        QVERIFY(page);
        const QString marked = nextMark();
        scene->serverRooms->deliver(roomCookie, RoomScene::Bob, marked + QLatin1Char(' ') + withTrap(html));
        const QString expected = RoomScene::Bob + QStringLiteral(": ") + marked + QLatin1Char(' ') + withTrap(plain);
        // Room lines read "Bob: " plus the text; both sides are simplified since the plain form
        // may differ from the sent one in whitespace.
        QTRY_VERIFY_WITH_TIMEOUT(!RoomScene::lines(page).isEmpty() && RoomScene::lines(page).last().simplified() == expected.simplified(),
                                 kWait);
        paint(page);
        QCOMPARE(trap.touches(), QStringList());
    }

    // A stranger's message may carry links; a click opens only a web or mail
    // address, through the desktop, and never a file, however the link got there.
    void linksOpenOnlyWebAndMailAddresses()
    {
        const QString stranger = QStringLiteral("mallory");
        const QString marked = nextMark();
        const QUrl web(QStringLiteral("https://example.org/ok"));
        // One web address, then the trap twice: as a file URL and as "file:" followed by its path.
        QVERIFY(ForgedInstantMessage::deliver(scene->app.server, scene->app.screenName, stranger,
                                              marked + QLatin1Char(' ') + web.toString()
                                                  + withTrap(QStringLiteral(" %2 file:%1"))));
        ChatWindow* window = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((window = scene->app.state.conversations.find(stranger)), kWait);
        auto* list = window->findChild<QListWidget*>(QStringLiteral("messageList"));
        QVERIFY(list);
        QTRY_VERIFY_WITH_TIMEOUT(list->count() > 0
                                     && list->item(list->count() - 1)->data(ChatWindow::TextRole).toString().startsWith(marked),
                                 kWait);
        // Until the conversation is shown its list has no on-screen rows, so there is nowhere to
        // look for links.
        scene->app.graph->mainWindow->showConversation(window);

        // Every link the bubble holds, found where a click lands.
        QListWidgetItem* item = list->item(list->count() - 1);
        const QModelIndex index = list->indexFromItem(item);
        const auto* bubbles = static_cast<ChatWindowBubbleDelegate*>(list->itemDelegate());
        // Layout happens on later events, so the row's rectangle may still be empty right after
        // showing it.
        QTRY_VERIFY_WITH_TIMEOUT(list->visualItemRect(item).height() > 0, kWait);
        const QRect row = list->visualItemRect(item);
        QSet<QString> links;
        QPoint onLink;
        // Probes the row every 3 pixels each way and asks the bubble delegate which link, if any,
        // lies under that point; the set gathers every distinct link found.
        for (int y = row.top(); y <= row.bottom(); y += 3)
            for (int x = row.left(); x <= row.right(); x += 3)
                if (const QString link = bubbles->linkAt(row, index, QPoint(x, y)); !link.isEmpty()) {
                    links.insert(link);
                    onLink = QPoint(x, y);
                }
        // Exactly one link may be found, the web address; neither form of the trap may become
        // clickable.
        QCOMPARE(links, QSet<QString>{web.toString()});

        const qsizetype opened = scene->app.dialogs->openedUrls.size();
        // onLink is the last point found on a link, and the only link is the web address, so this
        // click lands on it.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onLink);
        QCOMPARE(scene->app.dialogs->openedUrls.size(), opened + 1);
        QCOMPARE(scene->app.dialogs->openedUrls.last(), web);

        // Whatever hands the desktop an address checks it again.
        RoomChatPage* page = scene->page(roomCookie);
        QVERIFY(page);
        // The trap as a file URL, a javascript address, an http address with no host and a bare
        // path, each sent straight to the window and the room page, bypassing the bubble.
        for (const QUrl& refused : {trap.url(), QUrl(QStringLiteral("javascript:alert(1)")),
                                    QUrl(QStringLiteral("http:///etc/passwd")), QUrl(trap.path())}) {
            emit window->linkActivated(refused);
            emit page->linkActivated(refused);
        }
        // None of the eight refusals reached the desktop; the count still holds only the earlier
        // click.
        QCOMPARE(scene->app.dialogs->openedUrls.size(), opened + 1);
        emit page->linkActivated(QUrl(QStringLiteral("mailto:ann@example.org")));
        QCOMPARE(scene->app.dialogs->openedUrls.last(), QUrl(QStringLiteral("mailto:ann@example.org")));
        QCOMPARE(trap.touches(), QStringList());
    }

    void roomInvitationFetchesNothing_data() { hostileRows(); }
    void roomInvitationFetchesNothing()
    {
        QFETCH(QString, html);
        QFETCH(QString, plain);
        const QString marked = nextMark();
        // Answering no to the question keeps the program out of the room, so a later row meets the
        // same state.
        scene->app.dialogs->answerConfirm(false);
        const int asked = scene->app.dialogs->questions.size();
        scene->bobClient->inviteToChatRoom(scene->app.screenName, QStringLiteral("Hostile Hall"), ChatRoomClient::PrivateExchange,
                                           roomCookie, 0, marked + QLatin1Char(' ') + withTrap(html));
        QTRY_VERIFY_WITH_TIMEOUT(scene->app.dialogs->questions.size() > asked, kWait);
        const QString text = scene->app.dialogs->questions.last().text;
        // The question ends with a blank line and then the invitation's message as plain text.
        QVERIFY2(text.endsWith(QStringLiteral("\n\n") + marked + QLatin1Char(' ') + withTrap(plain)), qPrintable(text));
        QCOMPARE(trap.touches(), QStringList());
    }
};

ORVEL_TEST_MAIN(TestHostileHtml)
#include "tst_hostilehtml.moc"
