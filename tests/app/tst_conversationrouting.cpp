// Conversations end to end: the program's object graph signed in to the fake
// server, a second client as the peer. Incoming messages open their
// conversation in the background with unread counts, sound, history and
// notifications; sends follow the encrypted or plain path and never fall back
// to plain text behind the user's back; reactions and corrections act only
// when they arrived sealed.
#include "app/conversationrouting.h"
#include "app/routingstate.h"
#include "crypto/cryptoprimitives.h"
#include "crypto/encryptionmanager.h"
#include "extensions/orvelextensioncodec.h"
#include "oscar/oscarclient.h"
#include "oscar/safetextdocument.h"
#include "storage/chathistory.h"
#include "support/appgraphfixture.h"
#include "support/conversationrows.h"
#include "support/forgedinstantmessage.h"
#include "support/peerinbox.h"
#include "support/readthrough.h"
#include "support/recordingsoundoutput.h"
#include "support/testenvironment.h"
#include "ui/buddylistwindow.h"
#include "ui/chatswindow.h"
#include "ui/chatwindow.h"
#include "ui/mainwindow.h"
#include "ui/securitydetailsdialog.h"
#include "ui/settingspage.h"

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QToolButton>

#include <memory>

namespace {

// Signs the whole app graph in to a fake OSCAR server through AppGraphFixture, with one peer
// client, bob, whose received messages listenAsBob records in bobInbox. Tests act through the UI's
// signals and ChatWindow methods, then check several places together: the window's rows read
// through rowData, the routing state's conversation rows and unread total, ChatHistory on disk,
// sounds and notifications, and what bob got raw against what his own EncryptionManager unsealed.
// secureConversationWithBob returns a window only once both managers report Secure.
// ForgedInstantMessage and forgedHello stand in for a server speaking in bob's name, and the
// scripted dialogs answer every question the app asks, recording its title and text.
const QString kBob = QStringLiteral("bobtest");
// The exact status text for a refused encrypted send, compared verbatim.
const QString kRefused = QStringLiteral("Encrypted send failed — message was NOT sent as plaintext.");
// Ten seconds for every wait here; the rate-limit test uses its own longer one.
constexpr int kWait = 10000;

// More than one label may carry this name; one inside the format bar is skipped, and the first
// other label decides, giving an empty string while it is hidden so a stale text does not count.
QString sendStatus(ChatWindow* window)
{
    const auto labels = window->findChildren<QLabel*>(QStringLiteral("sendStatus"));
    for (QLabel* label : labels)
        if (label->parentWidget()->objectName() != QLatin1String("formatBar"))
            return label->isVisibleTo(window) ? label->text() : QString();
    return {};
}

// "<missing>" makes a comparison fail with a readable value when the label does not exist.
QString encryptionLine(ChatWindow* window)
{
    const auto* label = window->findChild<QLabel*>(QStringLiteral("encryptionText"));
    return label ? label->text() : QStringLiteral("<missing>");
}

// Fills the composer and sends through the window's own send path.
void type(ChatWindow* window, const QString& text)
{
    window->findChild<QPlainTextEdit*>(QStringLiteral("composerEdit"))->setPlainText(text);
    window->sendCurrentMessage();
}

// A HELLO2 the server makes up in a peer's name, presenting an identity key
// of its own; untagged, since it cannot tag it.
QString forgedHello(const QByteArray& identityKey)
{
    // A fresh ephemeral key pair on every call, so two forged frames presenting the same identity
    // key still differ in their ephemeral and random parts.
    QByteArray ephemeralPrivate;
    QByteArray ephemeralPublic;
    CryptoPrimitives::generateX25519KeyPair(ephemeralPrivate, ephemeralPublic);
    // The identity key, the ephemeral public key and 16 random bytes, each encoded with
    // EncryptionManager::encode, with the field after the last bar left empty.
    return QStringLiteral("[[OCENC2|HELLO2|%1|%2|%3|]]")
        .arg(EncryptionManager::encode(identityKey), EncryptionManager::encode(ephemeralPublic),
             EncryptionManager::encode(CryptoPrimitives::randomBytes(16)));
}

// A public key whose private half is thrown away, so nothing in the test can answer for it.
QByteArray strangerKey()
{
    QByteArray privateKey;
    QByteArray publicKey;
    CryptoPrimitives::generateX25519KeyPair(privateKey, publicKey);
    return publicKey;
}

// The seal is stored in the row as an int and cast back to the enum.
ChatWindow::Seal sealOf(QListWidgetItem* row)
{
    return ChatWindow::Seal(row->data(ChatWindow::SealRole).toInt());
}

} // namespace

class TestConversationRouting : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<AppGraphFixture> fixture;
    // Owned by the fixture; taken from it in init() and cleared there after sign-in.
    RecordingSoundOutput* sounds = nullptr;
    AppGraphFixture::Peer* bob = nullptr;
    // Reset in init(); listenAsBob appends to it in arrival order.
    PeerInbox bobInbox;

    MainWindow* main() const { return fixture->graph->mainWindow.get(); }
    ChatWindow* window(const QString& peer) const { return ConversationRouting::find(fixture->state, peer); }

    // Bob's client hands what it receives to his encryption manager, as the
    // program does, unless he is to stay mute in handshakes.
    void listenAsBob(bool answerHandshakes)
    {
        // Each message bob's client receives is appended to bobInbox in the order it arrives.
        connect(bob->client.get(), &OscarClient::messageReceived, this,
                [this, answerHandshakes](const QString& from, const QString& raw) {
                    // Text and raw both start as what arrived, marked unsealed; when bob's manager
                    // consumes the message, text becomes the plaintext and sealed is whatever the
                    // manager reports. With answerHandshakes false, handshake frames are only
                    // recorded, so no session can form.
                    PeerInbox::Message message{raw, raw, false};
                    if (answerHandshakes) {
                        QString plain;
                        const bool consumed = bob->encryption->processIncoming(from, raw, plain, message.sealed);
                        if (consumed)
                            message.text = plain;
                    }
                    bobInbox.messages.append(message);
                });
    }

    // Alice opens the conversation with Bob and secures it with "◇".
    ChatWindow* secureConversationWithBob()
    {
        // Opened through the buddy list's signal, as a double click there would.
        emit main()->buddyListPage->openChatRequested(kBob);
        ChatWindow* chat = window(kBob);
        if (!chat)
            return nullptr;
        // The toggle starts the handshake; bob's manager answers it only when listenAsBob(true)
        // wired it up.
        emit chat->encryptionToggleRequested(kBob);
        // Both sides must report Secure; on timeout the helper returns nullptr and the caller's
        // QVERIFY fails.
        const bool secure = QTest::qWaitFor(
            [&] {
                return fixture->graph->encryption->state(kBob) == PeerEncryptionState::Secure
                       && bob->encryption->state(fixture->screenName) == PeerEncryptionState::Secure;
            },
            kWait);
        return secure ? chat : nullptr;
    }

    // Alice's session drops while the server stops taking connections: a
    // reconnect is scheduled and nothing can reach the server meanwhile.
    // Returns the ports to listen on again.
    QPair<quint16, quint16> takeServerDown()
    {
        // The ports are saved first so listen() can reopen the same ones and the client's
        // reconnect finds the server there.
        const QPair<quint16, quint16> ports{fixture->server.loginPort(), fixture->server.bosPort()};
        // Listening stops before the session is aborted, so the reconnect the abort sets off
        // cannot get through.
        fixture->server.stopListening();
        // Only aborted when the server still holds a session for the account.
        if (FakeOscarConnection* session = fixture->server.session(fixture->screenName))
            session->abort();
        return ports;
    }

    // The state of an outgoing row, asked afresh each time.
    std::optional<int> sendStateOf(int row) const
    {
        // Reads the row again on every call and maps SendStateRole to an int, so a wait sees the
        // current state.
        return readThrough(rowData(window(kBob), row, ChatWindow::SendStateRole),
                           [](const QVariant& value) { return value.toInt(); });
    }

    QString footerOf(int row) const
    {
        // The row's footer text, or an empty string when the row cannot be read.
        return readThrough(rowData(window(kBob), row, ChatWindow::TimeTextRole), &QVariant::toString)
            .value_or(QString());
    }

    // bob's received texts in arrival order: the plaintext when his manager unsealed a message,
    // the raw text otherwise.
    QStringList bobReceivedInOrder() const
    {
        QStringList texts;
        for (const PeerInbox::Message& message : bobInbox.messages)
            texts << message.text;
        return texts;
    }

    // Only the outgoing entries stored for bob, in the order history returns them.
    QStringList storedOutgoing() const
    {
        QStringList texts;
        for (const ChatHistoryEntry& entry : ChatHistory::load(kBob, 0))
            if (entry.outgoing)
                texts << entry.text;
        return texts;
    }

private slots:
    void init()
    {
        // Cleared so preferences set by an earlier test, such as the reconnect delay, do not carry
        // over.
        QSettings().clear();
        bobInbox = {};
        fixture = std::make_unique<AppGraphFixture>();
        sounds = fixture->sounds;
        // The history an earlier test left for this account goes before the
        // sign-in reads the stored conversations into the Chats rows.
        ChatHistory::setCurrentAccount(fixture->screenName);
        ChatHistory::clearAll();
        fixture->start();
        QVERIFY(fixture->signIn());
        bob = fixture->signOnPeer(kBob);
        QVERIFY(bob);
        // Secure-session tests need the account's identity key ready before a handshake can start.
        QTRY_VERIFY_WITH_TIMEOUT(fixture->graph->encryption->isIdentityReady(), kWait);
        // Sign-in may play sounds; clearing them lets each test count only its own.
        sounds->clear();
    }

    void cleanup()
    {
        fixture.reset();
        bob = nullptr;
    }

    void incomingMessageOpensItsConversationInTheBackground()
    {
        // The test starts on the Buddies section and checks the message does not move the user off
        // it.
        QCOMPARE(main()->currentSection(), MainWindow::Buddies);
        // Sent as HTML so the later checks show the markup stripped to "Hello there".
        bob->client->sendMessage(fixture->screenName, QStringLiteral("<HTML><BODY>Hello <B>there</B></BODY></HTML>"));
        QTRY_VERIFY_WITH_TIMEOUT(window(kBob), kWait);
        ChatWindow* chat = window(kBob);

        // The user stays where they were.
        QCOMPARE(main()->currentSection(), MainWindow::Buddies);
        // Opened but not shown: the conversation stays in the background.
        QVERIFY(!main()->isConversationVisible(chat));
        QCOMPARE(rowCount(chat), std::optional(1));

        // Counted, heard, stored, and shown as plain text in the row.
        const ChatsWindow::Conversation row = fixture->state.conversations.row(kBob);
        // Counted once on the row and in the total, which also shows in the tray tooltip.
        QCOMPARE(row.unread, 1);
        QCOMPARE(row.lastMessage, QStringLiteral("Hello there"));
        QCOMPARE(fixture->state.conversations.unreadTotal(), 1);
        QCOMPARE(main()->trayIcon()->toolTip(), QStringLiteral("Orvel Dora — 1 unread"));
        // Only the receive sound plays for an incoming message.
        QCOMPARE(sounds->playedNames(), QStringList{QStringLiteral("aim_imrcv.wav")});
        // One stored entry, marked incoming.
        const QList<ChatHistoryEntry> stored = ChatHistory::load(kBob, 0);
        QCOMPARE(stored.size(), 1);
        QVERIFY(!stored.first().outgoing);
        QVERIFY(stored.first().text.contains(QStringLiteral("there")));
        auto* chatsList = main()->chatsPage->findChild<QListWidget*>();
        // Reads a role from the Chats list's first row, giving an empty QVariant when the list or
        // row is missing, so a failed compare reports rather than crashes.
        const auto chatsRow = [&](int role) {
            return readThrough(chatsList ? chatsList->item(0) : nullptr,
                               [role](const QListWidgetItem& item) { return item.data(role); })
                .value_or(QVariant());
        };
        QCOMPARE(chatsRow(ChatsWindow::NameRole).toString(), QStringLiteral("bobtest"));
        QCOMPARE(chatsRow(ChatsWindow::UnreadRole).toInt(), 1);
        QCOMPARE(chatsRow(ChatsWindow::LastLineRole).toString(), QStringLiteral("Hello there"));
        QVERIFY(chatsRow(ChatsWindow::TimeRole).toDateTime().isValid());

        bob->client->sendMessage(fixture->screenName, QStringLiteral("second"));
        // A second message raises the total to 2 and still leaves the section alone.
        QTRY_COMPARE_WITH_TIMEOUT(fixture->state.conversations.unreadTotal(), 2, kWait);
        QCOMPARE(main()->currentSection(), MainWindow::Buddies);

        // "Mark all read" on the conversations page clears the total everywhere.
        main()->chatsPage->markAllRead();
        QCOMPARE(fixture->state.conversations.row(kBob).unread, 0);
        QCOMPARE(fixture->state.conversations.unreadTotal(), 0);
        QCOMPARE(main()->trayIcon()->toolTip(), QStringLiteral("Orvel Dora"));
        // Counting starts again from zero after the mark, so one new message makes the total 1.
        bob->client->sendMessage(fixture->screenName, QStringLiteral("after mark"));
        QTRY_COMPARE_WITH_TIMEOUT(fixture->state.conversations.unreadTotal(), 1, kWait);

        // Opening it resets the count everywhere.
        emit main()->chatsPage->openConversationRequested(kBob);
        // Opening through the Chats page shows the window and clears its count and the total.
        QVERIFY(main()->isConversationVisible(chat));
        QCOMPARE(fixture->state.conversations.row(kBob).unread, 0);
        QCOMPARE(fixture->state.conversations.unreadTotal(), 0);
        QCOMPARE(main()->trayIcon()->toolTip(), QStringLiteral("Orvel Dora"));

        // A message to the conversation on screen is not unread.
        bob->client->sendMessage(fixture->screenName, QStringLiteral("third"));
        // Four rows: the first message, "second", "after mark" and "third".
        QTRY_COMPARE_WITH_TIMEOUT(rowCount(chat), std::optional(4), kWait);
        // The conversation is on screen, so the new message is not counted.
        QCOMPARE(fixture->state.conversations.unreadTotal(), 0);
    }

    // The count clears whenever the conversation comes on screen in the
    // active window, however it got there, and the Chats button shows the
    // total as a badge.
    void unreadCountClearsWhenTheConversationIsOnScreenAndShowsOnTheChatsButton()
    {
        // Counts clear only in an active window, so the main window is shown and activated first.
        main()->show();
        main()->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(main()->isActiveWindow(), kWait);
        // The badge is a child of the Chats navigation button.
        auto* badge = main()->navigationButton(MainWindow::Chats)->findChild<QLabel*>(QStringLiteral("unreadBadge"));
        QVERIFY(badge);
        // Hidden while nothing is unread.
        QVERIFY(!badge->isVisibleTo(main()));

        bob->client->sendMessage(fixture->screenName, QStringLiteral("one"));
        bob->client->sendMessage(fixture->screenName, QStringLiteral("two"));
        // Two messages, two unread, shown as "2" on the badge.
        QTRY_COMPARE_WITH_TIMEOUT(fixture->state.conversations.unreadTotal(), 2, kWait);
        QCOMPARE(main()->unreadCount(), 2);
        QCOMPARE(badge->text(), QStringLiteral("2"));
        QVERIFY(badge->isVisibleTo(main()));

        // Not through the routing's open: the main window shows the page itself.
        main()->showConversation(window(kBob));
        // Clears although the routing's own open was bypassed.
        QTRY_COMPARE_WITH_TIMEOUT(fixture->state.conversations.unreadTotal(), 0, kWait);
        QCOMPARE(fixture->state.conversations.row(kBob).unread, 0);
        QCOMPARE(main()->unreadCount(), 0);
        QVERIFY(!badge->isVisibleTo(main()));

        // On screen but in a window that is not active: unread until it is.
        main()->showSection(MainWindow::Buddies);
        // WA_DeleteOnClose makes close() at the end delete this window.
        auto* other = new QWidget;
        other->setAttribute(Qt::WA_DeleteOnClose);
        other->show();
        other->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(other->isActiveWindow(), kWait);
        // The conversation is put on screen while the other window is active.
        main()->showConversation(window(kBob));
        // Activated again, so the message arrives while the conversation is on screen in a window
        // that is not active.
        other->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(other->isActiveWindow(), kWait);
        bob->client->sendMessage(fixture->screenName, QStringLiteral("while you look elsewhere"));
        // Counted, because the main window is not the active one.
        QTRY_COMPARE_WITH_TIMEOUT(fixture->state.conversations.unreadTotal(), 1, kWait);
        QCOMPARE(badge->text(), QStringLiteral("1"));

        // Coming back to the window with the conversation on screen reads it.
        main()->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(main()->isActiveWindow(), kWait);
        // Activation alone reads the conversation now on screen and hides the badge.
        QTRY_COMPARE_WITH_TIMEOUT(fixture->state.conversations.unreadTotal(), 0, kWait);
        QVERIFY(!badge->isVisibleTo(main()));
        other->close();
    }

    // Written while the session is reconnecting, messages wait on their
    // bubbles, leave nothing behind (no sound, row or history) and go out in
    // order once the session is back; one the user cancelled never does.
    void messagesWrittenWhileReconnectingWaitAndGoOutInOrder()
    {
        // A two-second reconnect delay keeps the gap short but long enough to type into.
        QSettings().setValue(QStringLiteral("preferences/reconnectDelay"), 2);
        // bob does not answer handshakes, so everything here travels plain.
        listenAsBob(false);
        emit main()->buddyListPage->openChatRequested(kBob);
        ChatWindow* chat = window(kBob);
        QVERIFY(chat);
        // Cleared after opening, so any sound counted below comes from the sends.
        sounds->clear();
        // Tells the test when the session is back.
        QSignalSpy connected(fixture->graph->oscarClient.get(), &OscarClient::connected);

        const auto [loginPort, bosPort] = takeServerDown();
        // Messages are typed only once the reconnect is pending, so they are written during the
        // gap rather than before the drop is noticed.
        QTRY_VERIFY_WITH_TIMEOUT(fixture->graph->oscarClient->isReconnectPending(), kWait);
        // Three messages; the middle one is cancelled below.
        type(chat, QStringLiteral("first"));
        type(chat, QStringLiteral("never mind"));
        type(chat, QStringLiteral("second"));
        QCOMPARE(rowCount(chat), std::optional(3));
        for (int row = 0; row < 3; ++row) {
            // Each row waits, and its footer says so.
            QCOMPARE(sendStateOf(row), std::optional(int(ChatWindow::Waiting)));
            QVERIFY(footerOf(row).endsWith(QStringLiteral("Waiting for connection…")));
        }
        QCOMPARE(chat->ticketsIn(ChatWindow::Waiting).size(), 3);
        // Tickets are taken in the order they were typed, so index 1 is the middle message.
        chat->cancelWaiting(chat->ticketsIn(ChatWindow::Waiting).at(1));
        QCOMPARE(sendStateOf(1), std::optional(int(ChatWindow::NotSent)));
        QVERIFY(footerOf(1).endsWith(QStringLiteral("Not sent")));
        // Waiting leaves nothing behind: no sound, no Chats row, no stored outgoing text.
        QVERIFY(sounds->plays().isEmpty());
        QVERIFY(!fixture->state.conversations.hasRow(kBob));
        QVERIFY(storedOutgoing().isEmpty());

        // The server comes back on the same ports, so the pending reconnect succeeds.
        QVERIFY(fixture->server.listen(loginPort, bosPort));
        QVERIFY(connected.wait(kWait));
        // Only the two uncancelled messages arrive, in the order they were typed.
        QTRY_COMPARE_WITH_TIMEOUT(bobReceivedInOrder(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}),
                                  kWait);
        QCOMPARE(sendStateOf(0), std::optional(int(ChatWindow::Sent)));
        QCOMPARE(sendStateOf(2), std::optional(int(ChatWindow::Sent)));
        // The cancelled one stays not sent after the reconnect.
        QCOMPARE(sendStateOf(1), std::optional(int(ChatWindow::NotSent)));
        QVERIFY(!footerOf(0).contains(QStringLiteral("Waiting")));
        QCOMPARE(storedOutgoing(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
        // One send sound for each delivered message, none for the cancelled one.
        QCOMPARE(sounds->playedNames().count(QStringLiteral("aim_imsend.wav")), 2);
        // The Chats row shows the last delivered message.
        QCOMPARE(fixture->state.conversations.row(kBob).lastMessage, QStringLiteral("second"));
        // A message written now does not overtake anything and goes at once.
        type(chat, QStringLiteral("third"));
        // "third" reaches bob after the two that waited.
        QTRY_COMPARE_WITH_TIMEOUT(bobReceivedInOrder().size(), 3, kWait);
        QCOMPARE(bobReceivedInOrder().last(), QStringLiteral("third"));
    }

    // Other clients take every message for HTML: a typed "<" or "&" goes out
    // as an entity, and the same text from another copy of the program shows
    // as it was typed, in the bubble, the Chats row and the history.
    void typedMarkupCharactersTravelEscapedAndShowAsTyped()
    {
        const QString typed = QStringLiteral("1 < 2 & 3 > 2");
        // The entity form expected on the wire for the typed text.
        const QByteArray escaped = "1 &lt; 2 &amp; 3 &gt; 2";
        // bob records raw text, so the check here is on what the server received.
        listenAsBob(false);
        emit main()->buddyListPage->openChatRequested(kBob);
        ChatWindow* chat = window(kBob);
        QVERIFY(chat);
        // Cleared so only this send's SNACs are inspected.
        fixture->server.clearReceived();

        type(chat, typed);
        // bob has it, so the server has seen the send.
        QTRY_COMPARE_WITH_TIMEOUT(bobReceivedInOrder().size(), 1, kWait);
        QList<QByteArray> sentTexts;
        // Picks the received SNACs of the family and subtype checked; size above 11 guarantees the
        // byte at offset 10 exists.
        for (const OscarSnac& snac : fixture->server.receivedSnacs())
            if (snac.family == 0x0004 && snac.subtype == 0x0006 && snac.data.size() > 11)
                sentTexts << OscarClient::parseTlvs(snac.data, 11 + quint8(snac.data.at(10))).value(0x0002).mid(15);
        // Exactly one message went to the server.
        QCOMPARE(sentTexts.size(), 1);
        QVERIFY(sentTexts.first().contains(escaped));
        // The raw "<" never reaches the wire.
        QVERIFY(!sentTexts.first().contains("1 < 2"));
        // The sender's own bubble and row keep what was typed.
        QCOMPARE(rowData(chat, 0, ChatWindow::TextRole).value_or(QVariant()).toString(), typed);

        // bob sends the same characters through his client's plain path.
        bob->client->sendPlainMessage(fixture->screenName, typed);
        QTRY_COMPARE_WITH_TIMEOUT(rowCount(chat), std::optional(2), kWait);
        SafeTextDocument bubble;
        // The bubble's HTML is parsed and compared as plain text; startsWith allows for whatever
        // the bubble adds after the message.
        bubble.setHtml(rowData(chat, 1, ChatWindow::BubbleHtmlRole).value_or(QVariant()).toString());
        QVERIFY2(bubble.toPlainText().startsWith(typed), qPrintable(bubble.toPlainText()));
        // The Chats row shows the text as typed, not as entities.
        QCOMPARE(fixture->state.conversations.row(kBob).lastMessage, typed);
        // A fresh window reading stored history, as a later run would; the local screen name is
        // set before loading.
        ChatWindow reloaded(kBob);
        reloaded.setLocalScreenName(fixture->screenName);
        reloaded.loadStoredHistory();
        // Both the sent and the received message are stored.
        QCOMPARE(rowCount(&reloaded), std::optional(2));
        SafeTextDocument stored;
        stored.setHtml(rowData(&reloaded, 1, ChatWindow::BubbleHtmlRole).value_or(QVariant()).toString());
        QVERIFY(stored.toPlainText().startsWith(typed));
    }

    // A paste of messages meets the server's rate limit: the bubbles held
    // back say so until they go out, and every message arrives, in order.
    void bubblesHeldByTheRateLimitSaySoUntilTheyGo()
    {
        // The rate parameters must be set before the server starts, so the fixture from init() is
        // replaced with a new one.
        cleanup();
        fixture = std::make_unique<AppGraphFixture>();
        // Strict rate parameters, so a paste of 40 messages meets the limit.
        fixture->server.setRateParameters(FakeOscarServer::RateParameters::strict());
        fixture->start();
        QVERIFY(fixture->signIn());
        bob = fixture->signOnPeer(kBob);
        QVERIFY(bob);
        listenAsBob(false);
        emit main()->buddyListPage->openChatRequested(kBob);
        ChatWindow* chat = window(kBob);
        QVERIFY(chat);

        // Written back to back without waiting, as a paste would send them.
        constexpr int Messages = 40;
        QStringList written;
        for (int i = 0; i < Messages; ++i) {
            written << QStringLiteral("paste %1").arg(i);
            type(chat, written.last());
        }
        const QString slowText = QStringLiteral("Sending slowly: the server limits how fast messages can go");
        // Waits until at least one ticket is held back by the limit.
        QTRY_VERIFY_WITH_TIMEOUT(!chat->ticketsIn(ChatWindow::Slow).isEmpty(), kWait);
        // The first row in the Slow state, or -1 when none is found.
        const int slowRow = [&] {
            for (int row = 0; row < Messages; ++row)
                if (sendStateOf(row) == std::optional(int(ChatWindow::Slow)))
                    return row;
            return -1;
        }();
        // Above 0: the first message went out before the limit took hold.
        QVERIFY(slowRow > 0);
        QVERIFY(footerOf(slowRow).endsWith(slowText));
        // The first ones went at once and never waited.
        QCOMPARE(sendStateOf(0), std::optional(int(ChatWindow::Sent)));

        // The limit spaces the sends out, so this wait is much longer than kWait.
        QTRY_COMPARE_WITH_TIMEOUT(bobReceivedInOrder(), written, 120000);
        QTRY_VERIFY_WITH_TIMEOUT(chat->ticketsIn(ChatWindow::Slow).isEmpty(), kWait);
        // Every message ends up sent, and the slow note leaves the footer.
        QCOMPARE(chat->ticketsIn(ChatWindow::Sent).size(), Messages);
        QVERIFY(!footerOf(slowRow).contains(slowText));
        // The server dropped none: the client held messages back instead of exceeding the limit.
        QCOMPARE(fixture->server.rateDrops(), 0);
        // Stored in the order they were written.
        QCOMPARE(storedOutgoing(), written);
    }

    // A conversation the user wants secure keeps its waiting messages until
    // the secure session is back, and never lets them out in plain text.
    void waitingMessagesOfASecureConversationWaitForTheSecureSession()
    {
        // A short reconnect delay, as in the plain reconnect test.
        QSettings().setValue(QStringLiteral("preferences/reconnectDelay"), 2);
        // bob answers handshakes, so the secure session can be set up and come back after the
        // reconnect.
        listenAsBob(true);
        ChatWindow* chat = secureConversationWithBob();
        QVERIFY(chat);
        QSignalSpy connected(fixture->graph->oscarClient.get(), &OscarClient::connected);
        const auto [loginPort, bosPort] = takeServerDown();
        QTRY_VERIFY_WITH_TIMEOUT(fixture->graph->oscarClient->isReconnectPending(), kWait);
        type(chat, QStringLiteral("sealed while away"));
        // The message just typed is the last row.
        const int row = rowCount(chat).value_or(0) - 1;
        QCOMPARE(sendStateOf(row), std::optional(int(ChatWindow::Waiting)));

        QVERIFY(fixture->server.listen(loginPort, bosPort));
        QVERIFY(connected.wait(kWait));
        // bob's manager unsealed the text, the raw frame does not contain it, and it arrived
        // marked sealed.
        QTRY_VERIFY_WITH_TIMEOUT(bobInbox.hasText(QStringLiteral("sealed while away")), kWait);
        QVERIFY(!bobInbox.rawContains(QStringLiteral("sealed while away")));
        QVERIFY(bobInbox.messages.last().sealed);
        QCOMPARE(sendStateOf(row), std::optional(int(ChatWindow::Sent)));
    }

    // Signing out gives up what waits: "Not sent", with nothing stored or
    // heard. "Retry" after signing in again delivers it, stored once.
    void signingOutWhileWaitingLeavesNotSentAndRetryDeliversLater()
    {
        // A 30-second delay keeps the reconnect from happening during the test.
        QSettings().setValue(QStringLiteral("preferences/reconnectDelay"), 30);
        listenAsBob(false);
        emit main()->buddyListPage->openChatRequested(kBob);
        ChatWindow* chat = window(kBob);
        QVERIFY(chat);
        sounds->clear();
        const auto [loginPort, bosPort] = takeServerDown();
        // The message is typed only once the reconnect is pending, so it waits.
        QTRY_VERIFY_WITH_TIMEOUT(fixture->graph->oscarClient->isReconnectPending(), kWait);
        type(chat, QStringLiteral("held back"));
        QCOMPARE(sendStateOf(0), std::optional(int(ChatWindow::Waiting)));

        // Signing out through the settings page's signal.
        emit main()->settingsPage->logoutRequested();
        // The waiting message turns not sent at once, without a retrying wait.
        QCOMPARE(sendStateOf(0), std::optional(int(ChatWindow::NotSent)));
        QVERIFY(footerOf(0).endsWith(QStringLiteral("Not sent")));
        // The row's not-sent flag is set as well as its state.
        QCOMPARE(readThrough(rowData(chat, 0, ChatWindow::NotSentRole), &QVariant::toBool), std::optional(true));
        QVERIFY(storedOutgoing().isEmpty());
        QVERIFY(sounds->plays().isEmpty());
        // Nothing stored, heard or listed for a message that never left.
        QVERIFY(!fixture->state.conversations.hasRow(kBob));
        // Signed out, a retry cannot go anywhere: it says so and stays not sent.
        chat->retrySend(chat->ticketsIn(ChatWindow::NotSent).value(0));
        QCOMPARE(sendStateOf(0), std::optional(int(ChatWindow::NotSent)));
        QVERIFY(bobInbox.messages.isEmpty());

        QVERIFY(fixture->server.listen(loginPort, bosPort));
        // Signing in again on the same ports; the open window survives it.
        QVERIFY(fixture->signIn());
        QCOMPARE(window(kBob), chat);
        // Signing in again does not send what was given up.
        QVERIFY(bobInbox.messages.isEmpty());
        chat->retrySend(chat->ticketsIn(ChatWindow::NotSent).value(0));
        QTRY_VERIFY_WITH_TIMEOUT(bobInbox.hasText(QStringLiteral("held back")), kWait);
        QCOMPARE(sendStateOf(0), std::optional(int(ChatWindow::Sent)));
        // Stored once, with one send sound and the Chats row updated.
        QCOMPARE(storedOutgoing(), QStringList{QStringLiteral("held back")});
        QCOMPARE(sounds->playedNames().count(QStringLiteral("aim_imsend.wav")), 1);
        QCOMPARE(fixture->state.conversations.row(kBob).lastMessage, QStringLiteral("held back"));
    }

    // Whatever kept a message back, its bubble says "Not sent" and "Retry"
    // sends it once the reason is gone.
    void everyNotSentBubbleCanBeRetried_data()
    {
        QTest::addColumn<QString>("reason");
        // A text at the client's maximum send size.
        QTest::newRow("too long") << QStringLiteral("too long");
        // A peer that never signed on.
        QTest::newRow("offline recipient") << QStringLiteral("offline");
        // A secure session that is wanted but never comes.
        QTest::newRow("encryption refused") << QStringLiteral("encryption");
    }

    void everyNotSentBubbleCanBeRetried()
    {
        QFETCH(QString, reason);
        listenAsBob(false);
        // The offline case writes to a name no client has signed on as.
        const QString peer = reason == QLatin1String("offline") ? QStringLiteral("nobody home") : kBob;
        emit main()->buddyListPage->openChatRequested(peer);
        ChatWindow* chat = window(peer);
        QVERIFY(chat);
        QString text = QStringLiteral("try me");
        // Exactly MaxIcbmSendDataSize characters, which the test expects to be refused.
        if (reason == QLatin1String("too long"))
            text = QString(OscarClient::MaxIcbmSendDataSize, QLatin1Char('x'));
        if (reason == QLatin1String("encryption")) {
            // Bob's client does not answer: the wish stands, the session never comes.
            emit chat->encryptionToggleRequested(kBob);
            // The wish takes effect at once: the state is Negotiating before anything is typed.
            QCOMPARE(fixture->graph->encryption->state(kBob), PeerEncryptionState::Negotiating);
        }
        sounds->clear();
        type(chat, text);
        // Waits until the only row reports not sent.
        QTRY_COMPARE_WITH_TIMEOUT(readThrough(rowData(chat, 0, ChatWindow::SendStateRole), [](const QVariant& value) { return value.toInt(); }),
                                  std::optional(int(ChatWindow::NotSent)), kWait);
        QCOMPARE(chat->ticketsIn(ChatWindow::NotSent).size(), 1);
        if (reason != QLatin1String("offline")) {
            // Nothing left: no sound, no row, no history.
            QVERIFY(sounds->plays().isEmpty());
            // The routing's rows are keyed through PeerKey::of, so the check uses the same key.
            QVERIFY(!fixture->state.conversations.hasRow(PeerKey::of(peer)));
            QVERIFY(ChatHistory::load(peer, 0).isEmpty());
        }
        // bob never received the raw text, whatever the reason.
        QVERIFY(!bobInbox.rawContains(text));

        // The reason goes away; the same bubble is sent.
        if (reason == QLatin1String("too long"))
            return; // a text too long stays too long: retrying is refused again
        // Sending plain is the user's explicit choice, which lifts the refusal.
        if (reason == QLatin1String("encryption"))
            emit chat->sendWithoutEncryptionRequested(kBob);
        if (reason == QLatin1String("offline")) {
            // The absent peer signs on, so the retry has someone to reach.
            QVERIFY(fixture->signOnPeer(peer));
        }
        // Retrying the same ticket reuses its bubble.
        chat->retrySend(chat->ticketsIn(ChatWindow::NotSent).value(0));
        // The state turns Sent as soon as retrySend returns.
        QCOMPARE(readThrough(rowData(chat, 0, ChatWindow::SendStateRole), [](const QVariant& value) { return value.toInt(); }),
                 std::optional(int(ChatWindow::Sent)));
        // Only the encryption case delivers to bob; the offline case writes to another peer.
        if (reason == QLatin1String("encryption"))
            QTRY_VERIFY_WITH_TIMEOUT(bobInbox.rawContains(text), kWait);
        // No new row: the retry reused the bubble.
        QCOMPARE(rowCount(chat), std::optional(1));
        // Stored once, however often it was tried.
        QTRY_COMPARE_WITH_TIMEOUT(ChatHistory::load(peer, 0).size(), 1, kWait);
    }

    // A sealed message the server takes and then refuses (Bob had just
    // signed off) turns "Not sent" as a plain one does, and Retry seals it
    // again once Bob is back.
    void sealedMessageTheServerRefusedCanBeRetried()
    {
        listenAsBob(true);
        ChatWindow* chat = secureConversationWithBob();
        QVERIFY(chat);
        // bob signs off, so the server refuses what is sent to him.
        bob->client->disconnectFromOscar();
        // Waits until the server has dropped bob's session.
        QTRY_VERIFY_WITH_TIMEOUT(!fixture->server.session(kBob), kWait);
        sounds->clear();
        // The new message lands at the row index equal to the count before it.
        const int before = rowCount(chat).value_or(0);

        type(chat, QStringLiteral("sealed and refused"));
        QTRY_COMPARE_WITH_TIMEOUT(sendStateOf(before), std::optional(int(ChatWindow::NotSent)), kWait);
        QCOMPARE(chat->ticketsIn(ChatWindow::NotSent).size(), 1);
        // The refusal does not end the secure session on the account's side.
        QCOMPARE(fixture->graph->encryption->state(kBob), PeerEncryptionState::Secure);

        QSignalSpy back(bob->client.get(), &OscarClient::connected);
        // bob signs back on over loopback with his stored password.
        bob->client->connectToOscar(kBob, fixture->server.account(kBob)->password, QStringLiteral("127.0.0.1"),
                                    fixture->server.loginPort());
        QVERIFY(back.wait(kWait));
        // Retrying before bob is signed on could be refused again, so the test waits for it.
        QTRY_VERIFY_WITH_TIMEOUT(fixture->server.session(kBob) && fixture->server.session(kBob)->isSignedOn(), kWait);
        // Retrying the refused ticket seals the message again.
        chat->retrySend(chat->ticketsIn(ChatWindow::NotSent).value(0));
        QTRY_VERIFY_WITH_TIMEOUT(bobInbox.hasText(QStringLiteral("sealed and refused")), kWait);
        // Unsealed by bob, absent from the raw text, and marked sealed.
        QVERIFY(!bobInbox.rawContains(QStringLiteral("sealed and refused")));
        QVERIFY(bobInbox.messages.last().sealed);
        QCOMPARE(sendStateOf(before), std::optional(int(ChatWindow::Sent)));
        // The retry reused the row: only one more than before.
        QCOMPARE(rowCount(chat), std::optional(before + 1));
        // Stored once, however often it was tried.
        QTRY_COMPARE_WITH_TIMEOUT(storedOutgoing().count(QStringLiteral("sealed and refused")), 1, kWait);
    }

    void messageLandsInTheWindowOpenedUnderAnotherSpelling()
    {
        // Capitals and spaces anywhere in the name do not make another peer.
        emit main()->buddyListPage->openChatRequested(QStringLiteral("Bob Test "));
        // The window is found under the same odd spelling it was opened with.
        ChatWindow* opened = window(QStringLiteral("Bob Test "));
        QVERIFY(opened);
        bob->client->sendMessage(fixture->screenName, QStringLiteral("same window"));
        // bob's message lands in that window.
        QTRY_COMPARE_WITH_TIMEOUT(rowCount(opened), std::optional(1), kWait);
        // One window and one Chats row: the spellings name the same peer.
        QCOMPARE(fixture->state.conversations.windowCount(), 1);
        QCOMPARE(fixture->state.conversations.rowCount(), 1);
    }

    void messageToAnOfflineBuddyIsReportedInItsConversation()
    {
        const QString absent = QStringLiteral("nobody home");
        emit main()->buddyListPage->openChatRequested(absent);
        ChatWindow* chat = window(absent);
        QVERIFY(chat);
        // Records each send status the client reports.
        QSignalSpy statuses(fixture->graph->oscarClient.get(), &OscarClient::sendStatusChanged);
        type(chat, QStringLiteral("are you there?"));

        const QString expected = QStringLiteral("Not delivered: nobody home is not signed on.");
        // Waits for the window's status label to show the exact text.
        QVERIFY(QTest::qWaitFor([&] { return sendStatus(chat) == expected; }, kWait));
        // The signal carries the peer's name as written and the same text.
        QCOMPARE(statuses.last().at(0).toString(), absent);
        QCOMPARE(statuses.last().at(1).toString(), expected);
        // The session itself is fine.
        QVERIFY(fixture->graph->oscarClient->isOnline());
        // The main window stays visible.
        QVERIFY(main()->isVisible());
    }

    void conversationTurnsSecureThroughTheHandshake()
    {
        listenAsBob(true);
        ChatWindow* chat = secureConversationWithBob();
        QVERIFY(chat);
        // The window's encryption line names the protocol once the session is secure.
        QCOMPARE(encryptionLine(chat), QStringLiteral("End-to-end encrypted • OCENC2"));
        // The handshake's frames are not messages of the user's: no send status.
        QVERIFY(!sendStatus(chat).startsWith(QStringLiteral("Sen")));
        // No offer to send without encryption while the session is secure.
        QVERIFY(!chat->sendWithoutEncryptionOffered());

        type(chat, QStringLiteral("for your eyes only"));
        // bob's manager unsealed it, the raw frame does not hold the text, and it arrived sealed.
        QTRY_VERIFY_WITH_TIMEOUT(bobInbox.hasText(QStringLiteral("for your eyes only")), kWait);
        QVERIFY(!bobInbox.rawContains(QStringLiteral("for your eyes only")));
        QVERIFY(bobInbox.messages.last().sealed);
        // The sealed send plays the normal send sound.
        QCOMPARE(sounds->playedNames().last(), QStringLiteral("aim_imsend.wav"));

        // The details dialog tells both fingerprints.
        QString shownPeer;
        QString shownLocal;
        QString shownState;
        // The scripted dialog reads the three labels and closes with Rejected.
        fixture->dialogs->answerExec([&](QDialog* dialog) {
            shownPeer = dialog->findChild<QLabel*>(QStringLiteral("peerFingerprint"))->text();
            shownLocal = dialog->findChild<QLabel*>(QStringLiteral("localFingerprint"))->text();
            shownState = dialog->findChild<QLabel*>(QStringLiteral("securityState"))->text();
            return int(QDialog::Rejected);
        });
        emit chat->securityDetailsRequested(kBob);
        QCOMPARE(fixture->dialogs->questions.last().title, QStringLiteral("Encryption Security Details"));
        QCOMPARE(shownState, QStringLiteral("Conversation with bobtest: End-to-end encrypted (OCENC2, forward secret)"));
        // The peer label shows bob's fingerprint and the local one the account's own, both
        // grouped.
        QCOMPARE(shownPeer, SecurityDetailsDialog::groupedFingerprint(bob->encryption->localFingerprint()));
        QCOMPARE(shownLocal, SecurityDetailsDialog::groupedFingerprint(fixture->graph->encryption->localFingerprint()));
        // Grouped into four lines; joined with spaces it reads as localFingerprint spells it.
        QCOMPARE(shownPeer.split(QLatin1Char('\n')).size(), 4);
        QCOMPARE(QString(shownPeer).replace(QLatin1Char('\n'), QLatin1Char(' ')), bob->encryption->localFingerprint());

        // Turning it off with "◇" is the user's choice: plain text goes out.
        emit chat->encryptionToggleRequested(kBob);
        // Off at once, with no handshake needed.
        QCOMPARE(fixture->graph->encryption->state(kBob), PeerEncryptionState::Off);
        type(chat, QStringLiteral("in the open"));
        // Plain text reaches bob raw.
        QTRY_VERIFY_WITH_TIMEOUT(bobInbox.rawContains(QStringLiteral("in the open")), kWait);
    }

    void lostSessionNeverLetsTheNextMessageOutInPlainText_data()
    {
        QTest::addColumn<bool>("forgedOff");
        // A server-forged OFF ends a secure session.
        QTest::newRow("forged plain OFF after a secure session") << true;
        // The handshake never completes and times out.
        QTest::newRow("handshake timed out") << false;
    }

    void lostSessionNeverLetsTheNextMessageOutInPlainText()
    {
        QFETCH(bool, forgedOff);
        ChatWindow* chat = nullptr;
        if (forgedOff) {
            listenAsBob(true);
            chat = secureConversationWithBob();
            QVERIFY(chat);
            // The OFF is unauthenticated: the server can forge it in Bob's name.
            QVERIFY(ForgedInstantMessage::deliver(fixture->server, fixture->screenName, kBob,
                                                  QStringLiteral("[[OCENC2|OFF]]")));
            // The forged OFF is accepted and the state turns Off.
            QTRY_COMPARE_WITH_TIMEOUT(fixture->graph->encryption->state(kBob), PeerEncryptionState::Off, kWait);
            // The user is told the session ended, as if the peer had ended it.
            QCOMPARE(sendStatus(chat), QStringLiteral("Peer ended the encrypted session."));
        } else {
            listenAsBob(false);
            // A 300 ms timeout, so the unanswered handshake expires quickly.
            fixture->graph->encryption->setHandshakeTimeout(300);
            // bob does not answer handshakes, so the toggle below stays Negotiating until the
            // timeout.
            emit main()->buddyListPage->openChatRequested(kBob);
            chat = window(kBob);
            QVERIFY(chat);
            emit chat->encryptionToggleRequested(kBob);
            QCOMPARE(fixture->graph->encryption->state(kBob), PeerEncryptionState::Negotiating);
            // Still negotiating: nothing goes out in plain text either.
            type(chat, QStringLiteral("too early"));
            QCOMPARE(sendStatus(chat), kRefused);
            // The handshake times out to Off.
            QTRY_COMPARE_WITH_TIMEOUT(fixture->graph->encryption->state(kBob), PeerEncryptionState::Off, kWait);
        }
        // Both cases end in the same place: Off, with the offer to send plain text.
        QCOMPARE(encryptionLine(chat), QStringLiteral("Encryption: Off"));
        QVERIFY(chat->sendWithoutEncryptionOffered());
        sounds->clear();

        // Typed after the session was lost, this message is refused.
        type(chat, QStringLiteral("keep this secret"));
        QCOMPARE(sendStatus(chat), kRefused);
        const int lastRow = rowCount(chat).value_or(0) - 1;
        // The refused row is marked not sent.
        QCOMPARE(readThrough(rowData(chat, lastRow, ChatWindow::NotSentRole), &QVariant::toBool), std::optional(true));
        // No sound and no Chats update for a refused message.
        QVERIFY(sounds->plays().isEmpty());
        QVERIFY(fixture->state.conversations.row(kBob).lastMessage != QStringLiteral("keep this secret"));
        // Reactions and corrections are held back the same way.
        emit chat->correctionRequested(kBob, QStringLiteral("0123456789abcdef01234567"), QStringLiteral("fixed"));
        QCOMPARE(sendStatus(chat), kRefused);

        // Only the user's explicit choice lets plain text out, and what was
        // refused before stays unsent.
        emit chat->sendWithoutEncryptionRequested(kBob);
        // The offer disappears once the user has chosen.
        QVERIFY(!chat->sendWithoutEncryptionOffered());
        type(chat, QStringLiteral("plain on purpose"));
        QTRY_VERIFY_WITH_TIMEOUT(bobInbox.rawContains(QStringLiteral("plain on purpose")), kWait);
        // None of the refused texts ever reached bob, even after plain sending was allowed.
        QVERIFY(!bobInbox.rawContains(QStringLiteral("keep this secret")));
        QVERIFY(!bobInbox.rawContains(QStringLiteral("too early")));
        QVERIFY(!bobInbox.rawContains(QStringLiteral("fixed")));
        // History keeps what left, so a reload cannot show a refused message as sent.
        QStringList stored;
        // Loaded with 100 as the second argument; only what actually left is stored.
        for (const ChatHistoryEntry& entry : ChatHistory::load(kBob, 100))
            stored << entry.text;
        QVERIFY(stored.contains(QStringLiteral("plain on purpose")));
        QVERIFY(!stored.contains(QStringLiteral("keep this secret")));
        QVERIFY(!stored.contains(QStringLiteral("too early")));
    }

    void offFromThePeerLeavesTheIntentForASecondHandshake()
    {
        listenAsBob(true);
        ChatWindow* chat = secureConversationWithBob();
        QVERIFY(chat);
        // bob ends the session from his side.
        bob->encryption->disableEncryption(fixture->screenName);
        QTRY_COMPARE_WITH_TIMEOUT(fixture->graph->encryption->state(kBob), PeerEncryptionState::Off, kWait);
        QCOMPARE(sendStatus(chat), QStringLiteral("Peer ended the encrypted session."));
        // The session ended, so the offer to send plain text appears.
        QVERIFY(chat->sendWithoutEncryptionOffered());

        // Toggling again starts a second handshake, which bob answers.
        emit chat->encryptionToggleRequested(kBob);
        QTRY_COMPARE_WITH_TIMEOUT(fixture->graph->encryption->state(kBob), PeerEncryptionState::Secure, kWait);
        // Secure again, the offer to send plain text goes away.
        QVERIFY(!chat->sendWithoutEncryptionOffered());
        type(chat, QStringLiteral("sealed again"));
        QTRY_VERIFY_WITH_TIMEOUT(bobInbox.hasText(QStringLiteral("sealed again")), kWait);
        // Sealed again: bob unsealed it and the raw frame does not hold the text.
        QVERIFY(!bobInbox.rawContains(QStringLiteral("sealed again")));
    }

    void changedIdentityIsTrustedOnlyWhenTheUserAccepts()
    {
        listenAsBob(true);
        ChatWindow* chat = secureConversationWithBob();
        QVERIFY(chat);
        const QString oldFingerprint = bob->encryption->localFingerprint();

        // Bob comes back with a new identity key and asks for a session.
        QVERIFY(QFile::remove(bob->encryption->identityPath()));
        bob->encryption = std::make_unique<EncryptionManager>(bob->client.get());
        bob->encryption->setAccount(kBob);
        const QString newFingerprint = bob->encryption->localFingerprint();
        QVERIFY(newFingerprint != oldFingerprint);

        // bob's attempt expires after 500 ms if the account never answers it.
        bob->encryption->setHandshakeTimeout(500);

        // The first question is answered No.
        fixture->dialogs->answerConfirm(false);
        bob->encryption->requestEncryption(fixture->screenName);
        // The changed key is asked about exactly once.
        QTRY_COMPARE_WITH_TIMEOUT(fixture->dialogs->count(QStringLiteral("confirm")), 1, kWait);
        const ScriptedDialogs::Question asked = fixture->dialogs->questions.last();
        QCOMPARE(asked.title, QStringLiteral("Encryption Identity Changed"));
        // No is the default answer.
        QVERIFY(!asked.defaultYes);
        // The question quotes both fingerprints in full.
        QCOMPARE(asked.text, QStringLiteral("The encryption identity for bobtest changed.\n\nOLD:\n%1\n\nNEW:\n%2\n\n"
                                            "Verify the new fingerprint through another trusted method before "
                                            "accepting it.")
                                 .arg(oldFingerprint, newFingerprint));
        // Refused: the session made with the trusted key goes on, and the
        // new key's attempt is left unanswered until it times out.
        QCOMPARE(fixture->graph->encryption->state(kBob), PeerEncryptionState::Secure);
        QCOMPARE(fixture->graph->encryption->peerFingerprint(kBob), oldFingerprint);
        // bob's unanswered attempt times out on his side.
        QTRY_COMPARE_WITH_TIMEOUT(bob->encryption->state(fixture->screenName), PeerEncryptionState::Off, kWait);
        // The refusal sends no OFF to bob.
        QVERIFY(!bobInbox.rawContains(QStringLiteral("[[OCENC2|OFF]]")));
        QCOMPARE(fixture->graph->encryption->state(kBob), PeerEncryptionState::Secure);

        // The next question is answered Yes.
        fixture->dialogs->answerConfirm(true);
        bob->encryption->requestEncryption(fixture->screenName);
        // bob's new attempt raises a second question.
        QTRY_COMPARE_WITH_TIMEOUT(fixture->dialogs->count(QStringLiteral("confirm")), 2, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(fixture->graph->encryption->state(kBob), PeerEncryptionState::Secure, kWait);
        // Accepted: the session is secure again under the new fingerprint.
        QCOMPARE(fixture->graph->encryption->peerFingerprint(kBob), newFingerprint);
        QCOMPARE(encryptionLine(chat), QStringLiteral("End-to-end encrypted • OCENC2"));
    }

    void correctionActsOnlyWhenSealed()
    {
        listenAsBob(true);
        ChatWindow* chat = secureConversationWithBob();
        QVERIFY(chat);
        // bob sends a sealed message with a typo.
        QVERIFY(bob->encryption->sendEncrypted(fixture->screenName, QStringLiteral("teh typo"), QString()));
        QTRY_COMPARE_WITH_TIMEOUT(rowCount(chat), std::optional(1), kWait);
        // The first row, asked afresh each time: a wait must not hold on to a row.
        auto first = [chat](int role) { return readThrough(rowData(chat, 0, role), &QVariant::toString); };
        auto corrected = [chat] { return readThrough(rowData(chat, 0, ChatWindow::CorrectedRole), &QVariant::toBool); };
        // The id depends on sender, recipient and text, so both sides can compute it; bob is the
        // sender here.
        const QString id = OrvelExtensionCodec::messageId(kBob, fixture->screenName, QStringLiteral("teh typo"));
        // The row carries that id.
        QCOMPARE(first(ChatWindow::MessageIdRole), std::optional(id));

        OrvelExtensionFrame frame;
        frame.type = OrvelExtensionFrame::Correction;
        frame.id = id;
        frame.value = QStringLiteral("forged words");
        // The correction frame is first sent plain, through bob's client, not through his manager.
        bob->client->sendMessage(fixture->screenName, OrvelExtensionCodec::encode(frame));
        // A plain message after it proves the frame has been handled.
        bob->client->sendMessage(fixture->screenName, QStringLiteral("marker"));
        // The marker's row shows the plain frame was handled.
        QTRY_COMPARE_WITH_TIMEOUT(rowCount(chat), std::optional(2), kWait);
        // A plain correction changes nothing.
        QCOMPARE(first(ChatWindow::TextRole), std::optional(QStringLiteral("teh typo")));
        QCOMPARE(corrected(), std::optional(false));

        frame.value = QStringLiteral("the typo");
        // The same frame sealed by bob's manager is acted on.
        QVERIFY(bob->encryption->sendEncrypted(fixture->screenName, OrvelExtensionCodec::encode(frame), QString()));
        QTRY_COMPARE_WITH_TIMEOUT(corrected(), std::optional(true), kWait);
        // The text is rewritten and the id kept.
        QCOMPARE(first(ChatWindow::TextRole), std::optional(QStringLiteral("the typo")));
        QCOMPARE(first(ChatWindow::MessageIdRole), std::optional(id));
        // A correction adds no row of its own.
        QCOMPARE(rowCount(chat), std::optional(2));
    }

    void incomingBubblesShowHowTheyTravelled_data()
    {
        QTest::addColumn<QString>("conversation"); // "plain", "secure" or "wanted"
        QTest::addColumn<QString>("delivery");     // "plain", "sealed" or "forged"
        QTest::addColumn<int>("seal");
        QTest::addColumn<int>("storedSeal");
        // Plain text in a plain conversation: no warning, and stored unsealed.
        QTest::newRow("plain conversation") << "plain" << "plain" << int(ChatWindow::NotSealed)
                                            << int(ChatWindow::NotSealed);
        // Sealed in a secure conversation: marked sealed, live and stored.
        QTest::newRow("secure conversation") << "secure" << "sealed" << int(ChatWindow::Sealed)
                                             << int(ChatWindow::Sealed);
        // Plain text forged by the server while the session is secure warns live but is stored as
        // plain unsealed.
        QTest::newRow("server injects plain text while secure")
            << "secure" << "forged" << int(ChatWindow::NotSealedWarning) << int(ChatWindow::NotSealed);
        // Plain text while a session is wanted but not yet made warns the same way.
        QTest::newRow("plain text while the user wants it secure")
            << "wanted" << "plain" << int(ChatWindow::NotSealedWarning) << int(ChatWindow::NotSealed);
    }

    void incomingBubblesShowHowTheyTravelled()
    {
        QFETCH(QString, conversation);
        QFETCH(QString, delivery);
        QFETCH(int, seal);
        QFETCH(int, storedSeal);
        // In the wanted case bob does not answer handshakes, so the session stays Negotiating.
        listenAsBob(conversation != QLatin1String("wanted"));
        if (conversation == QLatin1String("secure")) {
            QVERIFY(secureConversationWithBob());
        } else if (conversation == QLatin1String("wanted")) {
            emit main()->buddyListPage->openChatRequested(kBob);
            QVERIFY(window(kBob));
            emit window(kBob)->encryptionToggleRequested(kBob);
            QCOMPARE(fixture->graph->encryption->state(kBob), PeerEncryptionState::Negotiating);
        }

        const QString text = QStringLiteral("send me the code");
        // Sealed by bob's manager, forged by the server in bob's name, or sent plain by bob's
        // client.
        if (delivery == QLatin1String("sealed"))
            QVERIFY(bob->encryption->sendEncrypted(fixture->screenName, text, QString()));
        else if (delivery == QLatin1String("forged"))
            QVERIFY(ForgedInstantMessage::deliver(fixture->server, fixture->screenName, kBob, text));
        else
            bob->client->sendMessage(fixture->screenName, text);
        // Waits for the window and its single row.
        QTRY_VERIFY_WITH_TIMEOUT(window(kBob) && messageList(window(kBob))->count() == 1, kWait);
        ChatWindow* chat = window(kBob);
        QListWidgetItem* row = messageList(chat)->item(0);
        QCOMPARE(row->data(ChatWindow::TextRole).toString(), text);
        QCOMPARE(int(sealOf(row)), seal);
        // Only rows with the warning seal should show the "was not encrypted" status.
        const bool warned = seal == ChatWindow::NotSealedWarning;
        QCOMPARE(sendStatus(chat).contains(QStringLiteral("was not encrypted")), warned);

        // History keeps whether it was sealed; a later run shows the mark
        // (the warning depended on the conversation's state at the time).
        const QList<ChatHistoryEntry> stored = ChatHistory::load(kBob, 10);
        QCOMPARE(stored.size(), 1);
        // History stores whether the message was sealed, as a bool.
        QCOMPARE(stored.first().sealed, std::optional<bool>(seal == ChatWindow::Sealed));
        ChatWindow reloaded(kBob);
        reloaded.setLocalScreenName(fixture->screenName);
        reloaded.loadStoredHistory();
        QCOMPARE(messageList(&reloaded)->count(), 1);
        // A reloaded window shows storedSeal: the warning is not stored, so a warned row comes
        // back as plain unsealed.
        QCOMPARE(int(sealOf(messageList(&reloaded)->item(0))), storedSeal);
    }

    void peerCorrectionRewritesOnlyThePeersOwnMessages()
    {
        listenAsBob(true);
        ChatWindow* chat = secureConversationWithBob();
        QVERIFY(chat);
        // The account's own message goes first, as row 0.
        type(chat, QStringLiteral("transfer 10 to Carol"));
        QTRY_VERIFY_WITH_TIMEOUT(bobInbox.hasText(QStringLiteral("transfer 10 to Carol")), kWait);
        // bob's message becomes row 1.
        QVERIFY(bob->encryption->sendEncrypted(fixture->screenName, QStringLiteral("teh typo"), QString()));
        QTRY_COMPARE_WITH_TIMEOUT(messageList(chat)->count(), 2, kWait);
        // The item pointers are read after later waits, so these rows must stay in the list.
        QListWidgetItem* ours = messageList(chat)->item(0);
        QListWidgetItem* theirs = messageList(chat)->item(1);

        // Bob knows our text, so he can compute our message's id; a sealed
        // correction of it still leaves our words alone.
        OrvelExtensionFrame frame;
        frame.type = OrvelExtensionFrame::Correction;
        // The id of the account's own message, computed with the account as sender.
        frame.id = OrvelExtensionCodec::messageId(fixture->screenName, kBob, QStringLiteral("transfer 10 to Carol"));
        // bob can produce the same id the row carries.
        QCOMPARE(ours->data(ChatWindow::MessageIdRole).toString(), frame.id);
        frame.value = QStringLiteral("transfer 10000 to Mallory");
        // A sealed correction aimed at the account's own message, then a marker to show it was
        // handled.
        QVERIFY(bob->encryption->sendEncrypted(fixture->screenName, OrvelExtensionCodec::encode(frame), QString()));
        QVERIFY(bob->encryption->sendEncrypted(fixture->screenName, QStringLiteral("marker"), QString()));
        QTRY_COMPARE_WITH_TIMEOUT(messageList(chat)->count(), 3, kWait);
        // The account's own words are unchanged and not marked corrected.
        QCOMPARE(ours->data(ChatWindow::TextRole).toString(), QStringLiteral("transfer 10 to Carol"));
        QVERIFY(!ours->data(ChatWindow::CorrectedRole).toBool());

        // bob's correction of his own message.
        frame.id = OrvelExtensionCodec::messageId(kBob, fixture->screenName, QStringLiteral("teh typo"));
        frame.value = QStringLiteral("the typo");
        QVERIFY(bob->encryption->sendEncrypted(fixture->screenName, OrvelExtensionCodec::encode(frame), QString()));
        // Acted on: bob's row is rewritten and marked corrected.
        QTRY_VERIFY_WITH_TIMEOUT(theirs->data(ChatWindow::CorrectedRole).toBool(), kWait);
        QCOMPARE(theirs->data(ChatWindow::TextRole).toString(), QStringLiteral("the typo"));
        // The account's own row stays as typed.
        QCOMPARE(ours->data(ChatWindow::TextRole).toString(), QStringLiteral("transfer 10 to Carol"));
    }

    void verificationIsMarkedShownAndForgotten()
    {
        listenAsBob(true);
        ChatWindow* chat = secureConversationWithBob();
        QVERIFY(chat);
        EncryptionManager* encryption = fixture->graph->encryption.get();
        // The window's verified badge starts hidden.
        auto* badge = chat->findChild<QLabel*>(QStringLiteral("chatVerified"));
        QVERIFY(badge);
        QVERIFY(badge->isHidden());
        QVERIFY(!main()->buddyListPage->isMarkedVerified(kBob));

        QString verifyLabel;
        // The scripted dialog records the button's label and presses it only when it is enabled.
        fixture->dialogs->answerExec([&](QDialog* dialog) {
            auto* verify = dialog->findChild<QPushButton*>(QStringLiteral("verifyButton"));
            verifyLabel = verify->text();
            return verify->isEnabled() ? int(SecurityDetailsDialog::MarkVerified) : int(QDialog::Rejected);
        });
        emit chat->securityDetailsRequested(kBob);
        // The label before verifying.
        QCOMPARE(verifyLabel, QStringLiteral("Mark as verified"));
        // Verified in the manager, the window, the badge and the buddy list.
        QVERIFY(encryption->isVerified(kBob));
        QVERIFY(chat->peerVerified());
        QVERIFY(!badge->isHidden());
        QVERIFY(main()->buddyListPage->isMarkedVerified(kBob));
        // Kept in the trust record, where the next run reads it.
        QSettings settings;
        // Stored under the account and peer in the trust record.
        QCOMPARE(settings.value(QStringLiteral("encryption/accounts/aliceexample/peers/bobtest/verified")),
                 QVariant(true));
        // A second manager with no client, whose transport gives the account name, reads the same
        // record and finds bob verified.
        EncryptionManager nextRun(nullptr);
        nextRun.setTransport({[] { return false; }, [this] { return fixture->screenName; }, {}});
        QVERIFY(nextRun.isVerified(kBob));
        QVERIFY(nextRun.verifiedPeers().contains(kBob));

        // Forgetting asks first, then drops the key, the session and the badge.
        fixture->dialogs->answerConfirm(true);
        // Forget is chosen in the dialog, and its confirmation is answered Yes.
        fixture->dialogs->answerExec([&](QDialog* dialog) {
            verifyLabel = dialog->findChild<QPushButton*>(QStringLiteral("verifyButton"))->text();
            return int(SecurityDetailsDialog::ForgetIdentity);
        });
        emit chat->securityDetailsRequested(kBob);
        // The label turns once the peer is verified.
        QCOMPARE(verifyLabel, QStringLiteral("Mark as not verified"));
        // A confirmation is asked before anything is dropped.
        QCOMPARE(fixture->dialogs->questions.last().title, QStringLiteral("Forget Encryption Identity"));
        // Key, verification, session and badge all go.
        QVERIFY(!encryption->hasTrustedIdentity(kBob));
        QVERIFY(!encryption->isVerified(kBob));
        QCOMPARE(encryption->state(kBob), PeerEncryptionState::Off);
        QVERIFY(badge->isHidden());
        QVERIFY(!main()->buddyListPage->isMarkedVerified(kBob));

        // Without a known key there is nothing to verify.
        bool enabled = true;
        // With no known key the verify button is disabled; the callback records that before
        // returning its answer.
        fixture->dialogs->answerExec([&](QDialog* dialog) {
            enabled = dialog->findChild<QPushButton*>(QStringLiteral("verifyButton"))->isEnabled();
            return int(SecurityDetailsDialog::MarkVerified);
        });
        emit chat->securityDetailsRequested(kBob);
        QVERIFY(!enabled);
    }

    void changedKeyWhileSecureKeepsTheSessionUntilAnswered_data()
    {
        QTest::addColumn<bool>("verified");
        QTest::newRow("unverified peer") << false;
        QTest::newRow("verified peer") << true;
    }

    void changedKeyWhileSecureKeepsTheSessionUntilAnswered()
    {
        QFETCH(bool, verified);
        listenAsBob(true);
        ChatWindow* chat = secureConversationWithBob();
        QVERIFY(chat);
        EncryptionManager* encryption = fixture->graph->encryption.get();
        const QString trusted = encryption->peerFingerprint(kBob);
        // In the verified case the peer is marked verified before the forged key arrives.
        if (verified)
            encryption->setVerified(kBob, true);

        // The server presents a key of its own in Bob's name, twice.
        const QByteArray stranger = strangerKey();
        QList<PeerEncryptionState> whenDetected;
        // Records the state each time a key change is detected.
        connect(encryption, &EncryptionManager::keyChangeDetected, this,
                [&] { whenDetected << encryption->state(kBob); });
        bool sentWhileAsked = false;
        bool arrivedWhileAsked = false;
        // Runs while the question is open: bob sends a sealed message and the server presents the
        // same stranger key again.
        fixture->dialogs->answerConfirmWith([&] {
            // While the user reads the question, Bob's sealed messages still
            // arrive and the same key presented again asks nothing more.
            sentWhileAsked = bob->encryption->sendEncrypted(fixture->screenName, QStringLiteral("still me"), QString())
                             && ForgedInstantMessage::deliver(fixture->server, fixture->screenName, kBob,
                                                              forgedHello(stranger));
            // Waits until the last row is a sealed one, then pauses so a second question would
            // have time to appear.
            arrivedWhileAsked = QTest::qWaitFor(
                [&] {
                    const int count = messageList(chat)->count();
                    return count > 0 && sealOf(messageList(chat)->item(count - 1)) == ChatWindow::Sealed;
                },
                kWait);
            QTest::qWait(300);
            // The question is answered No.
            return false;
        });
        // The first forged frame raises the question.
        QVERIFY(ForgedInstantMessage::deliver(fixture->server, fixture->screenName, kBob, forgedHello(stranger)));
        QTRY_COMPARE_WITH_TIMEOUT(fixture->dialogs->count(QStringLiteral("confirm")), 1, kWait);
        QVERIFY(sentWhileAsked);
        QVERIFY(arrivedWhileAsked);
        // Detected once, while the session was still Secure.
        QCOMPARE(whenDetected, QList<PeerEncryptionState>{PeerEncryptionState::Secure});
        // bob's sealed message arrived while the question was open.
        QCOMPARE(messageList(chat)->item(messageList(chat)->count() - 1)->data(ChatWindow::TextRole).toString(),
                 QStringLiteral("still me"));
        QTest::qWait(300);
        // The repeated key asked nothing more.
        QCOMPARE(fixture->dialogs->count(QStringLiteral("confirm")), 1);

        const ScriptedDialogs::Question asked = fixture->dialogs->questions.last();
        // The question names the stranger's fingerprint and defaults to No.
        QVERIFY(asked.text.contains(EncryptionManager::fingerprint(stranger)));
        QVERIFY(!asked.defaultYes);
        // A verified peer gets the stronger warning; an unverified one the plain one.
        if (verified) {
            QCOMPARE(asked.title, QStringLiteral("Verified Encryption Identity Changed"));
            QVERIFY(asked.text.startsWith(QStringLiteral("DANGER: you verified bobtest's identity")));
        } else {
            QCOMPARE(asked.title, QStringLiteral("Encryption Identity Changed"));
            QVERIFY(asked.text.startsWith(QStringLiteral("The encryption identity for bobtest changed.")));
        }

        // Refused: the session made with the trusted key goes on, for both.
        QCOMPARE(encryption->state(kBob), PeerEncryptionState::Secure);
        QCOMPARE(encryption->peerFingerprint(kBob), trusted);
        QCOMPARE(encryption->isVerified(kBob), verified);
        QVERIFY(!bobInbox.rawContains(QStringLiteral("[[OCENC2|OFF]]")));
        // bob's side stays Secure too, and no OFF was sent to him.
        QCOMPARE(bob->encryption->state(fixture->screenName), PeerEncryptionState::Secure);
        // The trusted session still seals new messages.
        type(chat, QStringLiteral("still sealed"));
        QTRY_VERIFY_WITH_TIMEOUT(bobInbox.hasText(QStringLiteral("still sealed")), kWait);
        QVERIFY(!bobInbox.rawContains(QStringLiteral("still sealed")));
    }

    void yesAcceptsOnlyTheKeyTheQuestionShowed()
    {
        listenAsBob(true);
        ChatWindow* chat = secureConversationWithBob();
        QVERIFY(chat);
        EncryptionManager* encryption = fixture->graph->encryption.get();
        const QString trusted = encryption->peerFingerprint(kBob);
        // Two keys nobody holds, presented one after the other.
        const QByteArray first = strangerKey();
        const QByteArray second = strangerKey();

        // A second key arrives while the first question is open: the user's
        // Yes was about the first one, so the second is asked about instead.
        bool secondArrived = false;
        // Runs while the first question is open: the second key arrives, the test waits until it
        // is the pending one, and the answer is Yes.
        fixture->dialogs->answerConfirmWith([&] {
            secondArrived =
                ForgedInstantMessage::deliver(fixture->server, fixture->screenName, kBob, forgedHello(second))
                && QTest::qWaitFor(
                    [&] {
                        return encryption->pendingPeerFingerprint(kBob) == EncryptionManager::fingerprint(second);
                    },
                    kWait);
            QTest::qWait(200);
            return true;
        });
        // Queued after the callback, so the second question is answered No.
        fixture->dialogs->answerConfirm(false);
        // The first key raises the first question.
        QVERIFY(ForgedInstantMessage::deliver(fixture->server, fixture->screenName, kBob, forgedHello(first)));
        // Two questions: the Yes about the first key did not accept the second.
        QTRY_COMPARE_WITH_TIMEOUT(fixture->dialogs->count(QStringLiteral("confirm")), 2, kWait);
        QVERIFY(secondArrived);
        QTest::qWait(300);
        // A pause shows no third question follows.
        QCOMPARE(fixture->dialogs->count(QStringLiteral("confirm")), 2);
        // The earlier question named the first key, the later one the second.
        QVERIFY(fixture->dialogs->questions.at(fixture->dialogs->questions.size() - 2)
                    .text.contains(EncryptionManager::fingerprint(first)));
        QVERIFY(fixture->dialogs->questions.last().text.contains(EncryptionManager::fingerprint(second)));
        // Still secure under the trusted key, with nothing left pending.
        QCOMPARE(encryption->state(kBob), PeerEncryptionState::Secure);
        QCOMPARE(encryption->peerFingerprint(kBob), trusted);
        QVERIFY(encryption->pendingPeerFingerprint(kBob).isEmpty());
        QSettings settings;
        // The stored fingerprint is unchanged.
        QCOMPARE(settings.value(QStringLiteral("encryption/accounts/aliceexample/peers/bobtest/fingerprint")).toString(),
                 trusted);
    }

    void messageNotificationsFollowThePreferences_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<QVariant>("messages");
        QTest::addColumn<QVariant>("previews");
        QTest::addColumn<QString>("body");
        // Defaults: a notification previews the message text.
        QTest::newRow("inactive, defaults") << false << QVariant() << QVariant() << "Hello there";
        // Previews off: a notification names only the sender.
        QTest::newRow("inactive, no previews") << false << QVariant() << QVariant(false) << "New message from bobtest";
        // Message notifications off: none at all.
        QTest::newRow("inactive, messages off") << false << QVariant(false) << QVariant(true) << "";
        // The active window gets no notification.
        QTest::newRow("active") << true << QVariant(true) << QVariant(true) << "";
    }

    void messageNotificationsFollowThePreferences()
    {
        QFETCH(bool, active);
        QFETCH(QVariant, messages);
        QFETCH(QVariant, previews);
        QFETCH(QString, body);
        // Switched as the user does, on the settings page.
        const auto setSwitch = [this](const QString& label, const QVariant& on) {
            if (!on.isValid())
                return true;
            for (QCheckBox* box : main()->settingsPage->findChildren<QCheckBox*>())
                if (box->text() == label) {
                    box->setChecked(!on.toBool());
                    box->setChecked(on.toBool());
                    return true;
                }
            return false;
        };
        QVERIFY(setSwitch(QStringLiteral("Message notifications"), messages));
        QVERIFY(setSwitch(QStringLiteral("Notification previews"), previews));

        // A plain window that takes activation away from the main one.
        QWidget elsewhere;
        if (active) {
            main()->activateWindow();
            QTRY_VERIFY_WITH_TIMEOUT(main()->isActiveWindow(), kWait);
        } else {
            elsewhere.show();
            elsewhere.activateWindow();
            // Waits until the main window is no longer active.
            QTRY_VERIFY_WITH_TIMEOUT(!main()->isActiveWindow(), kWait);
        }
        // Cleared so only this message's notification counts.
        fixture->notifier->clear();

        // Sent as HTML, so the preview body shows the markup stripped.
        bob->client->sendMessage(fixture->screenName, QStringLiteral("<HTML><BODY>Hello <I>there</I></BODY></HTML>"));
        QTRY_VERIFY_WITH_TIMEOUT(window(kBob), kWait);
        // An empty expected body means no notification at all.
        if (body.isEmpty()) {
            QVERIFY(fixture->notifier->notifications.isEmpty());
            return;
        }
        QCOMPARE(fixture->notifier->notifications.size(), 1);
        QCOMPARE(fixture->notifier->notifications.first().title, kBob);
        // The sender is the title and the body follows the preview switch.
        QCOMPARE(fixture->notifier->notifications.first().body, body);

        // A click on it opens the conversation, from wherever the window was.
        main()->showSection(MainWindow::Rooms);
        // Hidden and on another section, so the click must bring both back.
        main()->hide();
        // Clicking the recorded notification.
        fixture->notifier->click(0);
        QVERIFY(main()->isVisible());
        // The main window is visible again and showing bob's conversation.
        QVERIFY(main()->isConversationVisible(window(kBob)));
    }
};

ORVEL_TEST_MAIN(TestConversationRouting)
#include "tst_conversationrouting.moc"
