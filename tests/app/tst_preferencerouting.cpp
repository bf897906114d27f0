// The settings page's switches end to end: the program's object graph signed
// in to the fake server, a second client as the peer. Each switch is toggled
// on the real settings page and changes what it names at once: typing notices
// and receipts in secure and plain conversations, the automatic away message
// (with an injected idle clock), and the look of the buddy list and the main
// window.
#include "app/autoaway.h"
#include "app/conversationrouting.h"
#include "app/routingstate.h"
#include "crypto/encryptionmanager.h"
#include "extensions/orvelextensioncodec.h"
#include "oscar/oscarclient.h"
#include "storage/chathistory.h"
#include "support/appgraphfixture.h"
#include "support/conversationrows.h"
#include "support/peerinbox.h"
#include "support/readthrough.h"
#include "support/testenvironment.h"
#include "ui/buddylistwindow.h"
#include "ui/chatswindow.h"
#include "ui/chatwindow.h"
#include "ui/infopage.h"
#include "ui/mainwindow.h"
#include "ui/settingspage.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QToolButton>

#include <memory>

namespace {

const QString kBob = QStringLiteral("bobtest");
// Upper bound in milliseconds for each qWaitFor and QTRY wait. Messages and state changes cross
// the fake server asynchronously, so every check after a send polls for up to this long.
constexpr int kWait = 10000;

// Finds a switch by its visible label on the real settings page, so the tests toggle the very
// widget a user would. It returns null when no check box has exactly that text.
QCheckBox* settingsBox(MainWindow* main, const QString& text)
{
    for (QCheckBox* box : main->settingsPage->findChildren<QCheckBox*>())
        if (box->text() == text)
            return box;
    return nullptr;
}

// Joins the text of every label on the info page with '|', so a test can look for a phrase such as
// the away message without knowing which label holds it.
QString infoStatus(MainWindow* main)
{
    QStringList texts;
    for (QLabel* label : main->infoPage->findChildren<QLabel*>())
        texts << label->text();
    return texts.join(QLatin1Char('|'));
}

} // namespace

// Each test gets a fresh program graph in init, and cleanup drops it, so one test's windows,
// sessions and peer never carry over into the next.
class TestPreferenceRouting : public QObject
{
    Q_OBJECT

private:
    // Owns the program graph and the fake server. It is rebuilt per test, and
    // storedSwitchesApplyAtStart also resets and rebuilds it partway through.
    std::unique_ptr<AppGraphFixture> fixture;
    // Bob's client, handed out by the fixture; cleanup nulls it right after the fixture is reset.
    AppGraphFixture::Peer* bob = nullptr;
    // Everything Bob's client received, as decoded by the messageReceived handler connected in
    // init; init empties it.
    PeerInbox bobInbox;

    MainWindow* main() const { return fixture->graph->mainWindow.get(); }
    // Looked up through the routing state on every call rather than stored, so each use sees the
    // window routing currently holds for that peer.
    ChatWindow* window(const QString& peer) const { return ConversationRouting::find(fixture->state, peer); }
    QString alice() const { return fixture->screenName; }

    // QVERIFY2 returns from this helper only, not from the calling test; a missing box is still
    // recorded as a failure that names the label.
    void setSwitch(const QString& text, bool on)
    {
        QCheckBox* box = settingsBox(main(), text);
        QVERIFY2(box, qPrintable(text));
        // setChecked emits the box's signals as a click would, and the settings page reacts to
        // those; setting the state the box already has emits nothing.
        box->setChecked(on);
    }

    // Alice opens the conversation with Bob, secured with "◇" when asked.
    ChatWindow* conversationWithBob(bool secure)
    {
        // Goes through the buddy list page's request signal so routing opens or reuses the window;
        // the window is then looked up rather than taken from the signal.
        emit main()->buddyListPage->openChatRequested(kBob);
        ChatWindow* chat = window(kBob);
        // A plain conversation, or a window routing did not open, is returned as it is; the
        // caller's QVERIFY catches null.
        if (!chat || !secure)
            return chat;
        emit chat->encryptionToggleRequested(kBob);
        // Both sides must report Secure. Alice's state alone is not enough, because the tests then
        // send sealed messages in both directions.
        const bool done = QTest::qWaitFor(
            [&] {
                return fixture->graph->encryption->state(kBob) == PeerEncryptionState::Secure
                       && bob->encryption->state(alice()) == PeerEncryptionState::Secure;
            },
            kWait);
        // Null on timeout, so a handshake that never completes fails at the caller instead of
        // letting the test run on a plain conversation.
        return done ? chat : nullptr;
    }

    void activateMainWindow()
    {
        main()->activateWindow();
        // Activation goes through the window system asynchronously, so the active state is polled.
        // The receipts tests rely on it to make ChatWindow::isViewed true.
        QTRY_VERIFY_WITH_TIMEOUT(main()->isActiveWindow(), kWait);
    }

    // Bob says something, sealed in a secure conversation; true once Alice's
    // window shows it.
    bool bobSays(const QString& text, bool secure, int rowsBefore)
    {
        if (secure) {
            // A seal that fails ends the helper at once with false, instead of waiting out kWait
            // for a row that will never come.
            if (!bob->encryption->sendEncrypted(alice(), text, QString()))
                return false;
        } else {
            bob->client->sendMessage(alice(), text);
        }
        // Succeeds once Alice's window has more rows than rowsBefore; rowsBefore 2 waits for a
        // third row. value_or(-1) keeps the wait going while the rows can't be read.
        return QTest::qWaitFor([&] { return rowCount(window(kBob)).value_or(-1) > rowsBefore; }, kWait);
    }

    // Alice sends a message Bob must see; whatever she sent before it has
    // reached him by then.
    bool aliceSendsMarker(const QString& marker)
    {
        // Sent through the window's send signal, so the marker takes the same route as a user's
        // message. Its arrival is the point after which an absent typing notice or receipt counts
        // as never sent.
        emit window(kBob)->sendMessageRequested(kBob, marker);
        return QTest::qWaitFor([&] { return bobInbox.hasText(marker); }, kWait);
    }

    // Alice writes and sends through the composer, so her window shows it.
    bool aliceTypes(const QString& text)
    {
        ChatWindow* chat = window(kBob);
        // Unlike aliceSendsMarker, this fills the composer and calls sendCurrentMessage, so
        // Alice's window adds a row for her own message; ownMessagesShowThePeersSealedReceipts
        // counts those rows.
        chat->findChild<QPlainTextEdit*>(QStringLiteral("composerEdit"))->setPlainText(text);
        chat->sendCurrentMessage();
        return QTest::qWaitFor([&] { return bobInbox.hasText(text); }, kWait);
    }

    // Drives the automatic away message with an idle clock the test sets.
    qint64 idleSeconds = 0;
    // Counts how often AutoAway reads the clock, so a test can know that checks really ran instead
    // of sleeping for a fixed time.
    int clockReadings = 0;
    void injectIdleClock()
    {
        AutoAway* autoAway = fixture->graph->autoAway.get();
        // The lambda captures this, so the next check reads whatever idleSeconds the test has set
        // by then.
        autoAway->setIdleClock([this] {
            ++clockReadings;
            return idleSeconds;
        });
        // A short interval, so several readings fit well within kWait.
        autoAway->setCheckInterval(20);
    }
    // A few more readings of the clock, so whatever follows from it has happened.
    bool someReadingsPass()
    {
        // Waits for three readings past the current count, so at least one full check runs after
        // whatever the test just changed; with 7 readings so far it waits for 10.
        const int target = clockReadings + 3;
        return QTest::qWaitFor([&] { return clockReadings >= target; }, kWait);
    }
    // What the server keeps of Alice's account; nothing without the account.
    std::optional<QVariant> published(const QString& key) const
    {
        // value(key) is read from the account the fake server holds, so the result is whatever was
        // stored last under that key.
        return readThrough(fixture->server.account(alice()),
                           [&key](const FakeOscarAccount& account) { return account.data.value(key); });
    }
    std::optional<QString> publishedAway() const
    {
        // An empty string here, as opposed to an empty optional, means the account exists with no
        // away message; the tests expect exactly that when auto away has not fired or the user is
        // back.
        return readThrough(published(QStringLiteral("locate/4")), &QVariant::toString);
    }
    std::optional<int> publishedIdleSeconds() const
    {
        // toInt turns an invalid QVariant into 0, so a key that is absent and one cleared to 0
        // both satisfy the checks for 0.
        return readThrough(published(QStringLiteral("idleSeconds")), [](const QVariant& value) { return value.toInt(); });
    }

private slots:
    void init()
    {
        // Cleared before the fixture starts, because the program reads its switches from QSettings
        // at start (see storedSwitchesApplyAtStart).
        QSettings().clear();
        bobInbox = {};
        idleSeconds = 0;
        clockReadings = 0;
        // Alice signs in before Bob signs on, so Bob can exchange messages and keys with an
        // account that is already online.
        fixture = std::make_unique<AppGraphFixture>();
        fixture->start();
        QVERIFY(fixture->signIn());
        // History is cleared after sign-in and before Bob speaks, so rows in Alice's window start
        // at zero; bobSays(…, 0) and the row count of 2 rely on it.
        ChatHistory::clearAll();
        bob = fixture->signOnPeer(kBob);
        QVERIFY(bob);
        // Decodes what Bob receives. Each message starts with the raw text in both text fields and
        // not sealed; when processIncoming takes it, the decrypted text replaces the first field
        // and its sealed flag is set.
        connect(bob->client.get(), &OscarClient::messageReceived, this, [this](const QString& from, const QString& raw) {
            PeerInbox::Message message{raw, raw, false};
            QString plain;
            if (bob->encryption->processIncoming(from, raw, plain, message.sealed)) {
                // A handshake step yields no plain text and is dropped, so the inbox holds only
                // messages and frames Bob could read.
                if (plain.isEmpty())
                    return; // handshake
                message.text = plain;
            }
            bobInbox.messages.append(message);
        });
        // Alice's identity must be ready before any test asks for a secure conversation; waiting
        // for it here keeps that delay out of each test's own waits.
        QTRY_VERIFY_WITH_TIMEOUT(fixture->graph->encryption->isIdentityReady(), kWait);
    }

    void cleanup()
    {
        fixture.reset();
        bob = nullptr;
    }

    // The switch gates typing notices only in secure conversations: the plain row turns it off and
    // still expects the notice.
    void typingReachesThePeerUnlessWithheldInSecureChats_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("sent");
        QTest::newRow("secure, allowed") << true << true << true;
        QTest::newRow("secure, withheld") << true << false << false;
        QTest::newRow("plain, withheld in secure chats only") << false << false << true;
    }
    void typingReachesThePeerUnlessWithheldInSecureChats()
    {
        QFETCH(bool, secure);
        QFETCH(bool, allowed);
        QFETCH(bool, sent);
        ChatWindow* chat = conversationWithBob(secure);
        QVERIFY(chat);
        setSwitch(QStringLiteral("Typing in secure chats"), allowed);
        // The spy is made before anything is typed, so no typing notice is missed.
        QSignalSpy typing(bob->client.get(), &OscarClient::typingReceived);

        // Setting the composer's text, without sending it, is what should produce a typing notice.
        chat->findChild<QPlainTextEdit*>(QStringLiteral("composerEdit"))->setPlainText(QStringLiteral("hel"));
        QVERIFY(aliceSendsMarker(QStringLiteral("after typing")));
        // The marker arrives after anything typed before it, so an empty spy at that point means
        // no notice was sent.
        QCOMPARE(!typing.isEmpty(), sent);
        if (sent)
            QCOMPARE(typing.first().at(1).toInt(), 2);

        // Switched back on, the next keystroke goes out again.
        if (!sent) {
            // Only the withheld row reaches this. It proves that the next keystroke after
            // switching back on goes out, not that one was queued.
            setSwitch(QStringLiteral("Typing in secure chats"), true);
            chat->findChild<QPlainTextEdit*>(QStringLiteral("composerEdit"))->setPlainText(QStringLiteral("hello"));
            QTRY_VERIFY_WITH_TIMEOUT(!typing.isEmpty(), kWait);
        }
    }

    // Receipts need both a secure conversation and the switch; the plain row has the switch on and
    // still expects none.
    void receiptsGoOnlyToASecurePeerAndOnlyWhenAllowed_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("sent");
        QTest::newRow("secure, allowed") << true << true << true;
        QTest::newRow("secure, switched off") << true << false << false;
        QTest::newRow("plain conversation") << false << true << false;
    }
    void receiptsGoOnlyToASecurePeerAndOnlyWhenAllowed()
    {
        QFETCH(bool, secure);
        QFETCH(bool, allowed);
        QFETCH(bool, sent);
        ChatWindow* chat = conversationWithBob(secure);
        QVERIFY(chat);
        // The conversation must be on screen for a read receipt, so the main window is activated
        // and isViewed is checked before Bob speaks.
        activateMainWindow();
        QVERIFY(chat->isViewed());
        setSwitch(QStringLiteral("Read receipts"), allowed);

        QVERIFY(bobSays(QStringLiteral("did you get this?"), secure, 0));
        // messageId is computed from sender, recipient and text, so the test knows Alice's
        // identifier for Bob's message without reading her window.
        const QString id = OrvelExtensionCodec::messageId(kBob, alice(), QStringLiteral("did you get this?"));
        if (sent) {
            // Sealed, received first, then read: the conversation is on screen.
            QTRY_COMPARE_WITH_TIMEOUT(bobInbox.receipts(OrvelExtensionFrame::Read), QStringList{id}, kWait);
            QCOMPARE(bobInbox.receipts(OrvelExtensionFrame::Received), QStringList{id});
            return;
        }
        // The marker bounds the wait, so both receipt lists still being empty afterwards means
        // neither receipt was sent.
        QVERIFY(aliceSendsMarker(QStringLiteral("marker")));
        QVERIFY(bobInbox.receipts(OrvelExtensionFrame::Received).isEmpty());
        QVERIFY(bobInbox.receipts(OrvelExtensionFrame::Read).isEmpty());
    }

    void readReceiptWaitsUntilTheConversationIsOnScreen_data()
    {
        QTest::addColumn<bool>("switchedOffMeanwhile");
        QTest::newRow("sent when seen") << false;
        QTest::newRow("switched off before it was seen") << true;
    }
    void readReceiptWaitsUntilTheConversationIsOnScreen()
    {
        QFETCH(bool, switchedOffMeanwhile);
        QVERIFY(conversationWithBob(true));
        activateMainWindow();
        // Showing the Buddies section takes the conversation off screen, so a delivery receipt
        // goes out while the read receipt waits.
        main()->showSection(MainWindow::Buddies);
        QCOMPARE(readThrough(window(kBob), &ChatWindow::isViewed), std::optional(false));

        QVERIFY(bobSays(QStringLiteral("read me later"), true, 0));
        const QString id = OrvelExtensionCodec::messageId(kBob, alice(), QStringLiteral("read me later"));
        // The delivery receipt goes out at once, but a marker sent afterwards must find no read
        // receipt yet.
        QTRY_COMPARE_WITH_TIMEOUT(bobInbox.receipts(OrvelExtensionFrame::Received), QStringList{id}, kWait);
        QVERIFY(aliceSendsMarker(QStringLiteral("not read yet")));
        QVERIFY(bobInbox.receipts(OrvelExtensionFrame::Read).isEmpty());

        // Turning the switch off while the message is still unread must also cancel the read
        // receipt that is waiting.
        if (switchedOffMeanwhile)
            setSwitch(QStringLiteral("Read receipts"), false);
        // Opening the conversation from the chats page puts it on screen; that is the moment a
        // waiting read receipt goes out.
        emit main()->chatsPage->openConversationRequested(kBob);
        QTRY_COMPARE_WITH_TIMEOUT(readThrough(window(kBob), &ChatWindow::isViewed), std::optional(true), kWait);
        if (!switchedOffMeanwhile) {
            QTRY_COMPARE_WITH_TIMEOUT(bobInbox.receipts(OrvelExtensionFrame::Read), QStringList{id}, kWait);
            return;
        }
        // The marker is sent after the window was viewed, so an empty Read list then shows the
        // cancelled receipt never went out.
        QVERIFY(aliceSendsMarker(QStringLiteral("still not")));
        QVERIFY(bobInbox.receipts(OrvelExtensionFrame::Read).isEmpty());
    }

    void ownMessagesShowThePeersSealedReceipts()
    {
        ChatWindow* chat = conversationWithBob(true);
        QVERIFY(chat);
        QVERIFY(aliceTypes(QStringLiteral("first")));
        QVERIFY(aliceTypes(QStringLiteral("second")));
        // Exactly two rows, one per message, since init cleared the stored history.
        QCOMPARE(rowCount(chat), std::optional(2));
        const QString first = OrvelExtensionCodec::messageId(alice(), kBob, QStringLiteral("first"));
        const QString second = OrvelExtensionCodec::messageId(alice(), kBob, QStringLiteral("second"));
        QCOMPARE(readThrough(rowData(chat, 0, ChatWindow::MessageIdRole), &QVariant::toString), std::optional(first));
        // Asked afresh each time: a wait must not hold on to a row.
        auto receipt = [this](int row) {
            return readThrough(rowData(window(kBob), row, ChatWindow::ReceiptRole),
                               [](const QVariant& value) { return value.toInt(); });
        };
        auto timeText = [this](int row) {
            return readThrough(rowData(window(kBob), row, ChatWindow::TimeTextRole), &QVariant::toString)
                .value_or(QString());
        };

        // Builds an extension frame as Bob's side would send it, with only its type and id set.
        auto frame = [](OrvelExtensionFrame::Type type, const QString& id) {
            OrvelExtensionFrame f;
            f.type = type;
            f.id = id;
            return OrvelExtensionCodec::encode(f);
        };
        // A plain receipt only reaches the status line: anyone could forge it.
        bob->client->sendMessage(alice(), frame(OrvelExtensionFrame::Read, second));
        // A sealed Received for the first message must mark row 0, while the plain Read frame for
        // the second leaves row 1 with no receipt.
        QVERIFY(bob->encryption->sendEncrypted(alice(), frame(OrvelExtensionFrame::Received, first), QString()));
        QTRY_COMPARE_WITH_TIMEOUT(receipt(0), std::optional(int(ChatWindow::Received)), kWait);
        QCOMPARE(receipt(1), std::optional(int(ChatWindow::NoReceipt)));
        QVERIFY(timeText(0).endsWith(QStringLiteral("✓ Received")));

        // The status line names the message by its text, never by its identifier.
        QCOMPARE(readThrough(window(kBob), [](ChatWindow& w) {
                     // The format bar also holds a label named sendStatus; the one outside it is
                     // the conversation's status line.
                     const auto labels = w.findChildren<QLabel*>(QStringLiteral("sendStatus"));
                     for (QLabel* label : labels)
                         if (label->parentWidget()->objectName() != QLatin1String("formatBar"))
                             return label->text();
                     return QString();
                 }),
                 std::optional(QStringLiteral("bobtest received “first”")));

        QVERIFY(bob->encryption->sendEncrypted(alice(), frame(OrvelExtensionFrame::Read, first), QString()));
        // The sealed Read moves row 0 from Received up to Read.
        QTRY_COMPARE_WITH_TIMEOUT(receipt(0), std::optional(int(ChatWindow::Read)), kWait);
        // A late delivery receipt does not take the read mark back.
        QVERIFY(bob->encryption->sendEncrypted(alice(), frame(OrvelExtensionFrame::Received, first), QString()));
        // rowsBefore 2 waits for a third row, so the late Received sent just before this message
        // has had time to be handled.
        QVERIFY(bobSays(QStringLiteral("after the receipts"), true, 2));
        QCOMPARE(receipt(0), std::optional(int(ChatWindow::Read)));
        QVERIFY(timeText(0).endsWith(QStringLiteral("✓✓ Read")));
    }

    void autoAwayGoesAfterTheIdleTimeAndComesBackWithTheUser()
    {
        injectIdleClock();
        setSwitch(QStringLiteral("Auto away"), true);
        QVERIFY(someReadingsPass());
        // Just switched on with zero idle time, several checks run and the account shows an empty
        // away message.
        QCOMPARE(publishedAway(), std::optional(QString()));

        // Sixty seconds past the threshold, so the next check should set the automatic away
        // message.
        idleSeconds = AutoAway::IdleThresholdSeconds + 60;
        QTRY_COMPARE_WITH_TIMEOUT(publishedAway(), std::optional(QStringLiteral("Away from the computer")), kWait);
        QCOMPARE(fixture->graph->oscarClient->awayMessage(), QStringLiteral("Away from the computer"));
        QTRY_COMPARE_WITH_TIMEOUT(publishedIdleSeconds(), std::optional(11 * 60), kWait);
        QVERIFY(infoStatus(main()).contains(QStringLiteral("Away from the computer")));

        // A small idle value, below the threshold, so the next check treats the user as back.
        idleSeconds = 2;
        QTRY_COMPARE_WITH_TIMEOUT(publishedAway(), std::optional(QString()), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(publishedIdleSeconds(), std::optional(0), kWait);
        QVERIFY(fixture->graph->oscarClient->awayMessage().isEmpty());
        QVERIFY(!infoStatus(main()).contains(QStringLiteral("Away from the computer")));

        // Switched off, idleness changes nothing.
        setSwitch(QStringLiteral("Auto away"), false);
        idleSeconds = AutoAway::IdleThresholdSeconds * 2;
        // check() is called directly rather than through the timer, so the result does not depend
        // on timing. With the switch off it must leave the away message empty.
        fixture->graph->autoAway->check();
        QVERIFY(fixture->graph->oscarClient->awayMessage().isEmpty());
    }

    // Covers both orders: a manual message set before the idle time, and one that replaces an
    // automatic message already set.
    void autoAwayNeverTouchesAManualAwayMessage_data()
    {
        QTest::addColumn<bool>("manualFirst");
        QTest::newRow("manual away before the idle time") << true;
        QTest::newRow("manual away while automatically away") << false;
    }
    void autoAwayNeverTouchesAManualAwayMessage()
    {
        QFETCH(bool, manualFirst);
        injectIdleClock();
        setSwitch(QStringLiteral("Auto away"), true);
        auto setManualAway = [this] {
            // The text answer is queued before the request, so the away prompt receives "At
            // lunch". A failing QCOMPARE inside the lambda returns only from the lambda.
            fixture->dialogs->answerText(QStringLiteral("At lunch"));
            emit main()->settingsPage->awayRequested();
            QCOMPARE(fixture->graph->oscarClient->awayMessage(), QStringLiteral("At lunch"));
        };
        if (manualFirst) {
            setManualAway();
            idleSeconds = AutoAway::IdleThresholdSeconds + 1;
            // Readings taken after the threshold give auto away its chance to act, and the manual
            // message must still be there.
            QVERIFY(someReadingsPass());
        } else {
            idleSeconds = AutoAway::IdleThresholdSeconds + 1;
            QTRY_COMPARE_WITH_TIMEOUT(fixture->graph->oscarClient->awayMessage(),
                                      QStringLiteral("Away from the computer"), kWait);
            setManualAway();
        }
        QCOMPARE(fixture->graph->oscarClient->awayMessage(), QStringLiteral("At lunch"));
        // The user is back: their own message stays.
        idleSeconds = 0;
        // Coming back would clear an automatic message, and the readings show it leaves this
        // manual one alone.
        QVERIFY(someReadingsPass());
        QCOMPARE(fixture->graph->oscarClient->awayMessage(), QStringLiteral("At lunch"));
        QTRY_COMPARE_WITH_TIMEOUT(publishedAway(), std::optional(QStringLiteral("At lunch")), kWait);
    }

    // defaultValue is what each switch shows with cleared settings; the test flips the switch and
    // restores it.
    void appearanceSwitchesApplyAtOnce_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("defaultValue");
        QTest::newRow("compact") << "Compact buddy list" << false;
        QTest::newRow("alias") << "Show screen name with alias" << true;
        QTest::newRow("classic") << "Classic AIM mode" << false;
        QTest::newRow("dashboard") << "Dashboard / Home tab" << true;
    }
    void appearanceSwitchesApplyAtOnce()
    {
        QFETCH(QString, text);
        QFETCH(bool, defaultValue);
        // Reads the visible effect, not the stored value. Classic mode is checked through the
        // look's offline group, and the dashboard through both its flag and the Home button being
        // shown.
        auto state = [this, &text] {
            const BuddyListWindow::Look look = main()->buddyListPage->look();
            if (text == QLatin1String("Compact buddy list"))
                return look.compact;
            if (text == QLatin1String("Show screen name with alias"))
                return look.screenNameWithAlias;
            if (text == QLatin1String("Classic AIM mode"))
                return look.offlineGroup;
            return main()->dashboardEnabled() && !main()->navigationButton(MainWindow::Home)->isHidden();
        };
        QCOMPARE(state(), defaultValue);
        setSwitch(text, !defaultValue);
        QCOMPARE(state(), !defaultValue);
        setSwitch(text, defaultValue);
        QCOMPARE(state(), defaultValue);
    }

    void storedSwitchesApplyAtStart()
    {
        // The running graph is destroyed first, so the values stored next are read by a new graph
        // as it starts.
        fixture.reset();
        QSettings settings;
        settings.setValue(QStringLiteral("appearance/dashboard"), false);
        settings.setValue(QStringLiteral("appearance/compactBuddyList"), true);
        settings.setValue(QStringLiteral("presence/autoAway"), true);
        // sync writes the values out before the new fixture reads them.
        settings.sync();
        fixture = std::make_unique<AppGraphFixture>();
        fixture->start();
        // Checked before sign-in, so these effects come from the stored switches at start and not
        // from the server.
        QVERIFY(!main()->dashboardEnabled());
        QVERIFY(main()->navigationButton(MainWindow::Home)->isHidden());
        QVERIFY(main()->buddyListPage->look().compact);
        QVERIFY(fixture->graph->autoAway->isEnabled());
        QVERIFY(fixture->signIn());
        // After sign-in with the stored switches, the main window shows the Buddies section.
        QCOMPARE(main()->currentSection(), MainWindow::Buddies);
    }
};

ORVEL_TEST_MAIN(TestPreferenceRouting)
#include "tst_preferencerouting.moc"
