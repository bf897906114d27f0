// Conversations end to end: the program's object graph signed in to the fake
// server, a second client as the peer. Incoming messages open their
// conversation in the background with unread counts, sound, history and
// notifications; sends follow the encrypted or plain path and never fall back
// to plain text behind the user's back; reactions and corrections act only
// when they arrived sealed.
#include "app/conversationrouting.h"
#include "app/routingstate.h"
#include "crypto/encryptionmanager.h"
#include "extensions/orvelextensioncodec.h"
#include "oscar/oscarclient.h"
#include "storage/chathistory.h"
#include "support/appgraphfixture.h"
#include "support/forgedinstantmessage.h"
#include "support/peerinbox.h"
#include "support/readthrough.h"
#include "support/recordingsoundoutput.h"
#include "support/testenvironment.h"
#include "ui/buddylistwindow.h"
#include "ui/chatswindow.h"
#include "ui/chatwindow.h"
#include "ui/mainwindow.h"

#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include <memory>

namespace {

const QString kBob = QStringLiteral("bobtest");
const QString kRefused = QStringLiteral("Encrypted send failed — message was NOT sent as plaintext.");
constexpr int kWait = 10000;

QString sendStatus(ChatWindow* window)
{
    const auto labels = window->findChildren<QLabel*>(QStringLiteral("sendStatus"));
    for (QLabel* label : labels)
        if (label->parentWidget()->objectName() != QLatin1String("formatBar"))
            return label->isVisibleTo(window) ? label->text() : QString();
    return {};
}

QString encryptionLine(ChatWindow* window)
{
    const auto* label = window->findChild<QLabel*>(QStringLiteral("encryptionText"));
    return label ? label->text() : QStringLiteral("<missing>");
}

QListWidget* messageList(ChatWindow* window)
{
    return window ? window->findChild<QListWidget*>(QStringLiteral("messageList")) : nullptr;
}

// The rows of a conversation, or nothing while it has no window.
std::optional<int> rowCount(ChatWindow* window)
{
    return readThrough(messageList(window), &QListWidget::count);
}

// What a row of a conversation holds in a role, or nothing while the row is missing.
std::optional<QVariant> rowData(ChatWindow* window, int row, int role)
{
    QListWidget* list = messageList(window);
    return readThrough(list ? list->item(row) : nullptr, [role](const QListWidgetItem& item) { return item.data(role); });
}

void type(ChatWindow* window, const QString& text)
{
    window->findChild<QPlainTextEdit*>(QStringLiteral("composerEdit"))->setPlainText(text);
    window->sendCurrentMessage();
}

} // namespace

class TestConversationRouting : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<AppGraphFixture> fixture;
    RecordingSoundOutput* sounds = nullptr;
    AppGraphFixture::Peer* bob = nullptr;
    PeerInbox bobInbox;

    MainWindow* main() const { return fixture->graph->mainWindow.get(); }
    ChatWindow* window(const QString& peer) const { return ConversationRouting::find(fixture->state, peer); }

    // Bob's client hands what it receives to his encryption manager, as the
    // program does, unless he is to stay mute in handshakes.
    void listenAsBob(bool answerHandshakes)
    {
        connect(bob->client.get(), &OscarClient::messageReceived, this,
                [this, answerHandshakes](const QString& from, const QString& raw) {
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
        emit main()->buddyListPage->openChatRequested(kBob);
        ChatWindow* chat = window(kBob);
        if (!chat)
            return nullptr;
        emit chat->encryptionToggleRequested(kBob);
        const bool secure = QTest::qWaitFor(
            [&] {
                return fixture->graph->encryption->state(kBob) == PeerEncryptionState::Secure
                       && bob->encryption->state(fixture->screenName) == PeerEncryptionState::Secure;
            },
            kWait);
        return secure ? chat : nullptr;
    }

private slots:
    void init()
    {
        QSettings().clear();
        bobInbox = {};
        fixture = std::make_unique<AppGraphFixture>();
        sounds = fixture->sounds;
        fixture->start();
        QVERIFY(fixture->signIn());
        // The history of the account signed in now, left by an earlier test.
        ChatHistory::clearAll();
        bob = fixture->signOnPeer(kBob);
        QVERIFY(bob);
        QTRY_VERIFY_WITH_TIMEOUT(fixture->graph->encryption->isIdentityReady(), kWait);
        sounds->clear();
    }

    void cleanup()
    {
        fixture.reset();
        bob = nullptr;
    }

    void incomingMessageOpensItsConversationInTheBackground()
    {
        QCOMPARE(main()->currentSection(), MainWindow::Buddies);
        bob->client->sendMessage(fixture->screenName, QStringLiteral("<HTML><BODY>Hello <B>there</B></BODY></HTML>"));
        QTRY_VERIFY_WITH_TIMEOUT(window(kBob), kWait);
        ChatWindow* chat = window(kBob);

        // The user stays where they were.
        QCOMPARE(main()->currentSection(), MainWindow::Buddies);
        QVERIFY(!main()->isConversationVisible(chat));
        QCOMPARE(rowCount(chat), std::optional(1));

        // Counted, heard, stored, and shown as plain text in the row.
        const ChatsWindow::Conversation row = fixture->state.conversations.value(kBob);
        QCOMPARE(row.unread, 1);
        QCOMPARE(row.lastMessage, QStringLiteral("Hello there"));
        QCOMPARE(fixture->state.unreadTotal, 1);
        QCOMPARE(main()->trayIcon()->toolTip(), QStringLiteral("Orvel Dora — 1 unread"));
        QCOMPARE(sounds->playedNames(), QStringList{QStringLiteral("aim_imrcv.wav")});
        const QList<ChatHistoryEntry> stored = ChatHistory::load(kBob, 0);
        QCOMPARE(stored.size(), 1);
        QVERIFY(!stored.first().outgoing);
        QVERIFY(stored.first().text.contains(QStringLiteral("there")));
        auto* chatsList = main()->chatsPage->findChild<QListWidget*>();
        QVERIFY(readThrough(chatsList ? chatsList->item(0) : nullptr, &QListWidgetItem::text)
                    .value_or(QString())
                    .startsWith(QStringLiteral("bobtest  [1]\nHello there")));

        bob->client->sendMessage(fixture->screenName, QStringLiteral("second"));
        QTRY_COMPARE_WITH_TIMEOUT(fixture->state.unreadTotal, 2, kWait);
        QCOMPARE(main()->currentSection(), MainWindow::Buddies);

        // "Mark all read" on the conversations page clears the total everywhere.
        main()->chatsPage->markAllRead();
        QCOMPARE(fixture->state.conversations.value(kBob).unread, 0);
        QCOMPARE(fixture->state.unreadTotal, 0);
        QCOMPARE(main()->trayIcon()->toolTip(), QStringLiteral("Orvel Dora"));
        bob->client->sendMessage(fixture->screenName, QStringLiteral("after mark"));
        QTRY_COMPARE_WITH_TIMEOUT(fixture->state.unreadTotal, 1, kWait);

        // Opening it resets the count everywhere.
        emit main()->chatsPage->openConversationRequested(kBob);
        QVERIFY(main()->isConversationVisible(chat));
        QCOMPARE(fixture->state.conversations.value(kBob).unread, 0);
        QCOMPARE(fixture->state.unreadTotal, 0);
        QCOMPARE(main()->trayIcon()->toolTip(), QStringLiteral("Orvel Dora"));

        // A message to the conversation on screen is not unread.
        bob->client->sendMessage(fixture->screenName, QStringLiteral("third"));
        QTRY_COMPARE_WITH_TIMEOUT(rowCount(chat), std::optional(4), kWait);
        QCOMPARE(fixture->state.unreadTotal, 0);
    }

    void messageLandsInTheWindowOpenedUnderAnotherSpelling()
    {
        // Capitals and spaces anywhere in the name do not make another peer.
        emit main()->buddyListPage->openChatRequested(QStringLiteral("Bob Test "));
        ChatWindow* opened = window(QStringLiteral("Bob Test "));
        QVERIFY(opened);
        bob->client->sendMessage(fixture->screenName, QStringLiteral("same window"));
        QTRY_COMPARE_WITH_TIMEOUT(rowCount(opened), std::optional(1), kWait);
        QCOMPARE(fixture->state.chatWindows.size(), 1);
        QCOMPARE(fixture->state.conversations.size(), 1);
    }

    void messageToAnOfflineBuddyIsReportedInItsConversation()
    {
        const QString absent = QStringLiteral("nobody home");
        emit main()->buddyListPage->openChatRequested(absent);
        ChatWindow* chat = window(absent);
        QVERIFY(chat);
        QSignalSpy statuses(fixture->graph->oscarClient.get(), &OscarClient::sendStatusChanged);
        type(chat, QStringLiteral("are you there?"));

        const QString expected = QStringLiteral("Not delivered: nobody home is not signed on.");
        QVERIFY(QTest::qWaitFor([&] { return sendStatus(chat) == expected; }, kWait));
        QCOMPARE(statuses.last().at(0).toString(), absent);
        QCOMPARE(statuses.last().at(1).toString(), expected);
        // The session itself is fine.
        QVERIFY(fixture->graph->oscarClient->isOnline());
        QVERIFY(main()->isVisible());
    }

    void conversationTurnsSecureThroughTheHandshake()
    {
        listenAsBob(true);
        ChatWindow* chat = secureConversationWithBob();
        QVERIFY(chat);
        QCOMPARE(encryptionLine(chat), QStringLiteral("End-to-end encrypted • OCENC2"));
        QVERIFY(!chat->sendWithoutEncryptionOffered());

        type(chat, QStringLiteral("for your eyes only"));
        QTRY_VERIFY_WITH_TIMEOUT(bobInbox.hasText(QStringLiteral("for your eyes only")), kWait);
        QVERIFY(!bobInbox.rawContains(QStringLiteral("for your eyes only")));
        QVERIFY(bobInbox.messages.last().sealed);
        QCOMPARE(sounds->playedNames().last(), QStringLiteral("aim_imsend.wav"));

        // The details dialog tells both fingerprints.
        emit chat->securityDetailsRequested(kBob);
        const ScriptedDialogs::Question asked = fixture->dialogs->questions.last();
        QCOMPARE(asked.kind, QStringLiteral("information"));
        QCOMPARE(asked.title, QStringLiteral("Encryption Security Details"));
        QVERIFY(asked.text.startsWith(QStringLiteral("State: Encrypted\nProtocol: OCENC2\n")));
        QVERIFY(asked.text.contains(bob->encryption->localFingerprint()));
        QVERIFY(asked.text.endsWith(fixture->graph->encryption->localFingerprint()));

        // Turning it off with "◇" is the user's choice: plain text goes out.
        emit chat->encryptionToggleRequested(kBob);
        QCOMPARE(fixture->graph->encryption->state(kBob), PeerEncryptionState::Off);
        type(chat, QStringLiteral("in the open"));
        QTRY_VERIFY_WITH_TIMEOUT(bobInbox.rawContains(QStringLiteral("in the open")), kWait);
    }

    void lostSessionNeverLetsTheNextMessageOutInPlainText_data()
    {
        QTest::addColumn<bool>("forgedOff");
        QTest::newRow("forged plain OFF after a secure session") << true;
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
            QTRY_COMPARE_WITH_TIMEOUT(fixture->graph->encryption->state(kBob), PeerEncryptionState::Off, kWait);
            QCOMPARE(sendStatus(chat), QStringLiteral("Peer ended the encrypted session."));
        } else {
            listenAsBob(false);
            fixture->graph->encryption->setHandshakeTimeout(300);
            emit main()->buddyListPage->openChatRequested(kBob);
            chat = window(kBob);
            QVERIFY(chat);
            emit chat->encryptionToggleRequested(kBob);
            QCOMPARE(fixture->graph->encryption->state(kBob), PeerEncryptionState::Negotiating);
            // Still negotiating: nothing goes out in plain text either.
            type(chat, QStringLiteral("too early"));
            QCOMPARE(sendStatus(chat), kRefused);
            QTRY_COMPARE_WITH_TIMEOUT(fixture->graph->encryption->state(kBob), PeerEncryptionState::Off, kWait);
        }
        QCOMPARE(encryptionLine(chat), QStringLiteral("Encryption: Off"));
        QVERIFY(chat->sendWithoutEncryptionOffered());
        sounds->clear();

        type(chat, QStringLiteral("keep this secret"));
        QCOMPARE(sendStatus(chat), kRefused);
        const int lastRow = rowCount(chat).value_or(0) - 1;
        QCOMPARE(readThrough(rowData(chat, lastRow, ChatWindow::NotSentRole), &QVariant::toBool), std::optional(true));
        QVERIFY(sounds->plays().isEmpty());
        QVERIFY(fixture->state.conversations.value(kBob).lastMessage != QStringLiteral("keep this secret"));
        // Reactions and corrections are held back the same way.
        emit chat->correctionRequested(kBob, QStringLiteral("0123456789abcdef01234567"), QStringLiteral("fixed"));
        QCOMPARE(sendStatus(chat), kRefused);

        // Only the user's explicit choice lets plain text out, and what was
        // refused before stays unsent.
        emit chat->sendWithoutEncryptionRequested(kBob);
        QVERIFY(!chat->sendWithoutEncryptionOffered());
        type(chat, QStringLiteral("plain on purpose"));
        QTRY_VERIFY_WITH_TIMEOUT(bobInbox.rawContains(QStringLiteral("plain on purpose")), kWait);
        QVERIFY(!bobInbox.rawContains(QStringLiteral("keep this secret")));
        QVERIFY(!bobInbox.rawContains(QStringLiteral("too early")));
        QVERIFY(!bobInbox.rawContains(QStringLiteral("fixed")));
        // History keeps what left, so a reload cannot show a refused message as sent.
        QStringList stored;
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
        bob->encryption->disableEncryption(fixture->screenName);
        QTRY_COMPARE_WITH_TIMEOUT(fixture->graph->encryption->state(kBob), PeerEncryptionState::Off, kWait);
        QCOMPARE(sendStatus(chat), QStringLiteral("Peer ended the encrypted session."));
        QVERIFY(chat->sendWithoutEncryptionOffered());

        emit chat->encryptionToggleRequested(kBob);
        QTRY_COMPARE_WITH_TIMEOUT(fixture->graph->encryption->state(kBob), PeerEncryptionState::Secure, kWait);
        QVERIFY(!chat->sendWithoutEncryptionOffered());
        type(chat, QStringLiteral("sealed again"));
        QTRY_VERIFY_WITH_TIMEOUT(bobInbox.hasText(QStringLiteral("sealed again")), kWait);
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

        fixture->dialogs->answerConfirm(false);
        bob->encryption->requestEncryption(fixture->screenName);
        QTRY_COMPARE_WITH_TIMEOUT(fixture->dialogs->count(QStringLiteral("confirm")), 1, kWait);
        const ScriptedDialogs::Question asked = fixture->dialogs->questions.last();
        QCOMPARE(asked.title, QStringLiteral("Encryption Identity Changed"));
        QVERIFY(!asked.defaultYes);
        QCOMPARE(asked.text, QStringLiteral("The encryption identity for bobtest changed.\n\nOLD:\n%1\n\nNEW:\n%2\n\n"
                                            "Verify the new fingerprint through another trusted method before "
                                            "accepting it.")
                                 .arg(oldFingerprint, newFingerprint));
        QTRY_COMPARE_WITH_TIMEOUT(fixture->graph->encryption->state(kBob), PeerEncryptionState::Off, kWait);
        QCOMPARE(fixture->graph->encryption->peerFingerprint(kBob), oldFingerprint);

        // The refusal ends Bob's attempt with an OFF.
        QTRY_COMPARE_WITH_TIMEOUT(bob->encryption->state(fixture->screenName), PeerEncryptionState::Off, kWait);

        fixture->dialogs->answerConfirm(true);
        bob->encryption->requestEncryption(fixture->screenName);
        QTRY_COMPARE_WITH_TIMEOUT(fixture->dialogs->count(QStringLiteral("confirm")), 2, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(fixture->graph->encryption->state(kBob), PeerEncryptionState::Secure, kWait);
        QCOMPARE(fixture->graph->encryption->peerFingerprint(kBob), newFingerprint);
        QCOMPARE(encryptionLine(chat), QStringLiteral("End-to-end encrypted • OCENC2"));
    }

    void correctionActsOnlyWhenSealed()
    {
        listenAsBob(true);
        ChatWindow* chat = secureConversationWithBob();
        QVERIFY(chat);
        QVERIFY(bob->encryption->sendEncrypted(fixture->screenName, QStringLiteral("teh typo"), QString()));
        QTRY_COMPARE_WITH_TIMEOUT(rowCount(chat), std::optional(1), kWait);
        // The first row, asked afresh each time: a wait must not hold on to a row.
        auto first = [chat](int role) { return readThrough(rowData(chat, 0, role), &QVariant::toString); };
        auto corrected = [chat] { return readThrough(rowData(chat, 0, ChatWindow::CorrectedRole), &QVariant::toBool); };
        const QString id = OrvelExtensionCodec::messageId(kBob, fixture->screenName, QStringLiteral("teh typo"));
        QCOMPARE(first(ChatWindow::MessageIdRole), std::optional(id));

        OrvelExtensionFrame frame;
        frame.type = OrvelExtensionFrame::Correction;
        frame.id = id;
        frame.value = QStringLiteral("forged words");
        bob->client->sendMessage(fixture->screenName, OrvelExtensionCodec::encode(frame));
        // A plain message after it proves the frame has been handled.
        bob->client->sendMessage(fixture->screenName, QStringLiteral("marker"));
        QTRY_COMPARE_WITH_TIMEOUT(rowCount(chat), std::optional(2), kWait);
        QCOMPARE(first(ChatWindow::TextRole), std::optional(QStringLiteral("teh typo")));
        QCOMPARE(corrected(), std::optional(false));

        frame.value = QStringLiteral("the typo");
        QVERIFY(bob->encryption->sendEncrypted(fixture->screenName, OrvelExtensionCodec::encode(frame), QString()));
        QTRY_COMPARE_WITH_TIMEOUT(corrected(), std::optional(true), kWait);
        QCOMPARE(first(ChatWindow::TextRole), std::optional(QStringLiteral("the typo")));
        QCOMPARE(first(ChatWindow::MessageIdRole), std::optional(id));
        QCOMPARE(rowCount(chat), std::optional(2));
    }

    void messageNotificationsFollowThePreferences_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<QVariant>("messages");
        QTest::addColumn<QVariant>("previews");
        QTest::addColumn<QString>("body");
        QTest::newRow("inactive, defaults") << false << QVariant() << QVariant() << "Hello there";
        QTest::newRow("inactive, no previews") << false << QVariant() << QVariant(false) << "New message from bobtest";
        QTest::newRow("inactive, messages off") << false << QVariant(false) << QVariant(true) << "";
        QTest::newRow("active") << true << QVariant(true) << QVariant(true) << "";
    }

    void messageNotificationsFollowThePreferences()
    {
        QFETCH(bool, active);
        QFETCH(QVariant, messages);
        QFETCH(QVariant, previews);
        QFETCH(QString, body);
        if (messages.isValid())
            QSettings().setValue(QStringLiteral("notifications/messages"), messages);
        if (previews.isValid())
            QSettings().setValue(QStringLiteral("notifications/previews"), previews);

        QWidget elsewhere;
        if (active) {
            main()->activateWindow();
            QTRY_VERIFY_WITH_TIMEOUT(main()->isActiveWindow(), kWait);
        } else {
            elsewhere.show();
            elsewhere.activateWindow();
            QTRY_VERIFY_WITH_TIMEOUT(!main()->isActiveWindow(), kWait);
        }
        fixture->notifier->clear();

        bob->client->sendMessage(fixture->screenName, QStringLiteral("<HTML><BODY>Hello <I>there</I></BODY></HTML>"));
        QTRY_VERIFY_WITH_TIMEOUT(window(kBob), kWait);
        if (body.isEmpty()) {
            QVERIFY(fixture->notifier->notifications.isEmpty());
            return;
        }
        QCOMPARE(fixture->notifier->notifications.size(), 1);
        QCOMPARE(fixture->notifier->notifications.first().title, kBob);
        QCOMPARE(fixture->notifier->notifications.first().body, body);
    }
};

ORVEL_TEST_MAIN(TestConversationRouting)
#include "tst_conversationrouting.moc"
