/*
 * Runs two OscarClient instances, Alice and Bob, against the fake server from OscarPeers and
 * checks both what reaches the wire and what the clients signal: messageReceived on the receiver,
 * sendStatusChanged on the sender with its Sending, sent and Server received steps, errorOccurred,
 * typingReceived and warningResult. The SNACs each account sent are read back with snacsFrom to
 * check encodings. The server can be given a family handler, or told to inject SNACs and errors
 * into a session. Most tests sign both accounts on first and wait on signal spies for at most
 * OscarPeers::TimeoutMs.
 */
#include "oscar/oscarclient.h"
#include "support/oscarclienttestaccess.h"
#include "support/oscarpeers.h"
#include "support/testenvironment.h"

#include <QSignalSpy>
#include <QtTest>

// Two clients exchanging messages, typing notices and warnings through the
// fake server over loopback.
class MessagingTest : public QObject
{
    Q_OBJECT

private:
    static const inline QString Alice = QStringLiteral("Alice Example");
    static const inline QString Bob = QStringLiteral("bobtest");
    static const inline QString Sent = QStringLiteral("Sent \u2014 awaiting server receipt");

    // Character set and text byte count of the last message the account sent.
    static void lastSentText(const OscarPeers& peers, const QString& from, int& charset, int& bytes)
    {
        // Family 4, subtype 6 is the message send; the block is found at 11 plus the name length,
        // and its text starts at offset 15, after the fragment headers, charset and subset.
        const QList<OscarSnac> sent = peers.snacsFrom(from, 0x0004, 0x0006);
        QVERIFY(!sent.isEmpty());
        const QByteArray data = sent.last().data;
        const QByteArray block = OscarClient::parseTlvs(data, 11 + quint8(data.at(10))).value(0x0002);
        charset = OscarClient::readU16(block, 11);
        bytes = int(block.size()) - 15;
    }

private slots:
    void exchangesMessagesBothWays_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("charset");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("acknowledged");

        QTest::newRow("ASCII word") << QStringLiteral("hello") << 0 << 5 << true;
        QTest::newRow("word with U+00E9") << QStringLiteral("h\u00e9llo") << 2 << 10 << true;
        QTest::newRow("tab and line feed") << QStringLiteral("\t\n") << 0 << 2 << true;
        // Markup in a plain message is sent as its 19 characters, not interpreted.
        QTest::newRow("HTML kept as sent") << QStringLiteral("<b>hi</b> &amp; bye") << 0 << 19 << true;
        // Three ASCII characters plus a surrogate pair make five UTF-16 units, so 10 bytes.
        QTest::newRow("beyond the BMP") << QStringLiteral("ok \U0001F600") << 2 << 10 << true;
        // Frames go out without an acknowledgement request, which is why they get no statuses
        // below.
        QTest::newRow("encryption frame") << QStringLiteral("[[OCENC2|hs|abc]]") << 0 << 17 << false;
        QTest::newRow("extension frame") << QStringLiteral("[[OCX1|read|42]]") << 0 << 16 << false;
    }

    void exchangesMessagesBothWays()
    {
        QFETCH(QString, text);
        QFETCH(int, charset);
        QFETCH(int, bytes);
        QFETCH(bool, acknowledged);

        OscarPeers peers;
        OscarClient* alice = peers.signOn(Alice);
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(alice && bob);

        const QList<QPair<OscarClient*, QString>> directions = {{alice, Bob}, {bob, Alice}};
        for (const auto& [sender, recipient] : directions) {
            // Each direction gets fresh spies, so the counts and orders below cover only that
            // direction.
            OscarClient* receiver = sender == alice ? bob : alice;
            const QString senderName = sender == alice ? Alice : Bob;
            QSignalSpy received(receiver, &OscarClient::messageReceived);
            QSignalSpy statuses(sender, &OscarClient::sendStatusChanged);

            sender->sendMessage(recipient, text);
            QVERIFY(received.wait(OscarPeers::TimeoutMs));
            QCOMPARE(received.first().at(0).toString(), senderName);
            QCOMPARE(received.first().at(1).toString(), text);

            int sentCharset = -1;
            int sentBytes = -1;
            lastSentText(peers, senderName, sentCharset, sentBytes);
            QCOMPARE(sentCharset, charset);
            QCOMPARE(sentBytes, bytes);

            // Acknowledgements come back in order, so once a plain follow-up
            // is acknowledged, an acknowledgement of the first would be here.
            sender->sendMessage(recipient, QStringLiteral("follow-up"));
            // Frames of the client-to-client layers are no message of the
            // user's: they get no send status at all.
            QTRY_VERIFY_WITH_TIMEOUT(statuses.size() >= 3 + (acknowledged ? 3 : 0), OscarPeers::TimeoutMs);
            // Every status names the recipient it belongs to.
            QStringList seen;
            for (const QList<QVariant>& status : std::as_const(statuses)) {
                QCOMPARE(status.at(0).toString(), recipient);
                seen << status.at(1).toString();
            }
            QStringList expected;
            // A framed text adds no statuses, so only the follow-up's three steps are expected; a
            // plain text adds its own three before them.
            if (acknowledged)
                expected << QStringLiteral("Sending") << Sent << QStringLiteral("Server received");
            expected << QStringLiteral("Sending") << Sent << QStringLiteral("Server received");
            QCOMPARE(seen, expected);
        }
    }

    void sendsRichMessageAsHtml()
    {
        OscarPeers peers;
        OscarClient* alice = peers.signOn(Alice);
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(alice && bob);
        QSignalSpy received(bob, &OscarClient::messageReceived);
        QSignalSpy statuses(alice, &OscarClient::sendStatusChanged);

        // Plain text of spaces only sends nothing and raises no status, even though the HTML form
        // is not empty.
        alice->sendRichMessage(Bob, QStringLiteral("   "), QStringLiteral("<b> </b>"));
        QCOMPARE(statuses.size(), 0);
        alice->sendRichMessage(Bob, QStringLiteral("bold move"), QStringLiteral("<b>bold</b> move"));
        QVERIFY(received.wait(OscarPeers::TimeoutMs));
        // The receiver gets the HTML form, not the plain one.
        QCOMPARE(received.first().at(1).toString(), QStringLiteral("<b>bold</b> move"));
        QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 3, OscarPeers::TimeoutMs);
        QCOMPARE(statuses.at(2).at(1).toString(), QStringLiteral("Server received"));
    }

    // The server's ICBM error names no user; the request id ties it to the
    // message, and the message's conversation hears of it.
    void reportsUndeliveredMessageOnItsConversation_data()
    {
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("status");
        QTest::newRow("not signed on") << QStringLiteral("Carol Sample") << QStringLiteral("ICBM server error 0x0004")
                                       << QStringLiteral("Not delivered: Carol Sample is not signed on.");
        QTest::newRow("other error") << QStringLiteral("refuser") << QStringLiteral("ICBM server error 0x000e")
                                     << QStringLiteral("Not delivered (server error 0x000e).");
    }

    void reportsUndeliveredMessageOnItsConversation()
    {
        QFETCH(QString, recipient);
        QFETCH(QString, error);
        QFETCH(QString, status);
        OscarPeers peers;
        // Sends to a name starting with refuser get error 0x000E carrying the request's id;
        // returning false leaves every other SNAC to the server's own handling, which answers the
        // never signed-on Carol Sample with error 0x0004.
        peers.server.registerFamily(0x0004, [](FakeOscarConnection& connection, const OscarSnac& snac) {
            // The name starts at offset 11, after cookie, channel and the name length byte.
            if (snac.subtype != 0x0006 || !snac.data.mid(11).startsWith("refuser"))
                return false;
            connection.sendSnacError(0x0004, 0x000E, snac.requestId);
            return true;
        });
        OscarClient* alice = peers.signOn(Alice);
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(alice && bob);
        QSignalSpy errors(alice, &OscarClient::errorOccurred);
        QSignalSpy statuses(alice, &OscarClient::sendStatusChanged);

        // A delivered message in between must keep its own status.
        alice->sendMessage(recipient, QStringLiteral("are you there?"));
        alice->sendMessage(Bob, QStringLiteral("hello bob"));
        QVERIFY(errors.wait(OscarPeers::TimeoutMs));
        // Three statuses for each of the two messages.
        QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 6, OscarPeers::TimeoutMs);
        QCOMPARE(errors.first().at(0).toString(), error);
        QStringList forRecipient;
        QStringList forBob;
        for (const QList<QVariant>& args : std::as_const(statuses))
            (args.at(0).toString() == Bob ? forBob : forRecipient) << args.at(1).toString();
        // The error lands on the failed message's own conversation, while the message to Bob still
        // ends in Server received.
        QCOMPARE(forRecipient, (QStringList{QStringLiteral("Sending"), Sent, status}));
        QCOMPARE(forBob, (QStringList{QStringLiteral("Sending"), Sent, QStringLiteral("Server received")}));
        QVERIFY(alice->eventLog().join('\n').contains(QStringLiteral("  [ERROR]  ") + error));
    }

    void reportsInjectedIcbmErrors()
    {
        OscarPeers peers;
        OscarClient* alice = peers.signOn(Alice);
        QVERIFY(alice);
        QSignalSpy errors(alice, &OscarClient::errorOccurred);
        QSignalSpy statuses(alice, &OscarClient::sendStatusChanged);
        // Request id 0 matches no sent message, and the subtype 0x000B SNAC carries a cookie,
        // channel and name but answers no request of ours.
        peers.session(Alice)->sendSnacError(0x0004, 0x000E, 0);
        peers.session(Alice)->sendSnac(0x0004, 0x000B, QByteArray::fromHex("0102030405060708000103626f62"));
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 2, OscarPeers::TimeoutMs);
        QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("ICBM server error 0x000e"));
        QCOMPARE(errors.at(1).at(0).toString(), QStringLiteral("ICBM client error returned by server."));
        // Errors that answer no message of ours touch no conversation.
        QCOMPARE(statuses.size(), 0);
    }

    // The server adds the sender's details when relaying; a message that
    // filled a frame here would overflow the recipient's frame and break its
    // connection, so such a message is refused before anything is sent.
    void refusesMessagesTooLongToRelay_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("rich");
        // 40,000 of U+4E2D go out as UTF-16, so twice as many bytes.
        const QString wide(40000, QChar(0x4E2D));
        const QString ascii(65479, QLatin1Char('a'));
        QTest::newRow("80,000 bytes of UTF-16") << wide << false;
        QTest::newRow("65,479 ASCII characters") << ascii << false;
        // The plain text is one letter, so the refusal can only come from the length of the HTML
        // form.
        QTest::newRow("rich form") << QStringLiteral("<b>%1</b>").arg(ascii.left(60000)) << true;
    }

    void refusesMessagesTooLongToRelay()
    {
        QFETCH(QString, text);
        QFETCH(bool, rich);
        OscarPeers peers;
        OscarClient* alice = peers.signOn(Alice);
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(alice && bob);
        QVERIFY(!OscarClient::fitsInstantMessage(Bob, text));
        QSignalSpy statuses(alice, &OscarClient::sendStatusChanged);
        QSignalSpy received(bob, &OscarClient::messageReceived);
        // Clearing what the server recorded lets the SNAC count at the end show that the refused
        // message never left the client.
        peers.clearReceived();

        if (rich)
            alice->sendRichMessage(Bob, QStringLiteral("x"), text);
        else
            alice->sendMessage(Bob, text);
        // The refusal is a single status reported at once, without waiting on the server.
        QCOMPARE(statuses.size(), 1);
        QCOMPARE(statuses.first(), (QVariantList{Bob, QStringLiteral("Not sent: the message is too long.")}));

        alice->sendMessage(Bob, QStringLiteral("short"));
        QVERIFY(received.wait(OscarPeers::TimeoutMs));
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().at(1).toString(), QStringLiteral("short"));
        // Only the short message reached the wire.
        QCOMPARE(peers.snacsFrom(Alice, 0x0004, 0x0006).size(), 1);
    }

    void deliversTheLongestMessageThatFits_data()
    {
        QTest::addColumn<bool>("wide");
        QTest::newRow("ASCII") << false;
        QTest::newRow("UTF-16") << true;
    }

    void deliversTheLongestMessageThatFits()
    {
        QFETCH(bool, wide);
        const QChar letter = wide ? QChar(0x00E9) : QLatin1Char('z');
        // Everything but the text: cookie, channel, name, TLV 0x0002 with the
        // features and text fragment headers, the acknowledgement TLV and the
        // typing TLV.
        const int overhead = 8 + 2 + 1 + int(Bob.size()) + 4 + 7 + 4 + 4 + 4 + 4;
        const int length = (OscarClient::MaxIcbmSendDataSize - overhead) / (wide ? 2 : 1);
        const QString text(length, letter);
        QVERIFY(OscarClient::fitsInstantMessage(Bob, text));
        // One more letter crosses the limit, so the length above is exactly the longest that fits.
        QVERIFY(!OscarClient::fitsInstantMessage(Bob, text + letter));

        OscarPeers peers;
        OscarClient* alice = peers.signOn(Alice);
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(alice && bob);
        QSignalSpy statuses(alice, &OscarClient::sendStatusChanged);
        QSignalSpy received(bob, &OscarClient::messageReceived);
        alice->sendMessage(Bob, text);
        QVERIFY(received.wait(OscarPeers::TimeoutMs));
        QCOMPARE(received.first().at(1).toString(), text);
        QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 3, OscarPeers::TimeoutMs);
        QCOMPARE(statuses.last().at(1).toString(), QStringLiteral("Server received"));
        // The recipient's stream survived the relay.
        alice->sendMessage(Bob, QStringLiteral("after"));
        QVERIFY(received.wait(OscarPeers::TimeoutMs));
        QCOMPARE(received.last().at(1).toString(), QStringLiteral("after"));
        QVERIFY(bob->isOnline());
    }

    void relaysTypingStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("received");
        QTest::newRow("begun") << 2 << 2;
        QTest::newRow("paused") << 1 << 1;
        QTest::newRow("finished") << 0 << 0;
        QTest::newRow("unknown value") << 7 << 0;
    }

    void relaysTypingStatus()
    {
        QFETCH(int, status);
        QFETCH(int, received);
        OscarPeers peers;
        OscarClient* alice = peers.signOn(Alice);
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(alice && bob);
        QSignalSpy typing(bob, &OscarClient::typingReceived);
        // The padded, differently cased name still reaches Bob's client.
        alice->sendTyping(QStringLiteral(" BobTest "), status);
        QVERIFY(typing.wait(OscarPeers::TimeoutMs));
        QCOMPARE(typing.first().at(0).toString(), Alice);
        // The unknown status 7 arrives as 0.
        QCOMPARE(typing.first().at(1).toInt(), received);
    }

    // The composer asks on every keystroke; only changes go on the wire,
    // under any spelling of the peer's name.
    void sendsTypingChangesOnly()
    {
        OscarPeers peers;
        OscarClient* alice = peers.signOn(Alice);
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(alice && bob);
        QSignalSpy typing(bob, &OscarClient::typingReceived);
        // With 7 sent as 0 and both spellings treated as one peer, the changes are 2 at index 0, 0
        // at index 3, then 2 and 1 at indices 6 and 7; repeats and the 7 after a 0 are dropped.
        const QList<int> asked{2, 2, 2, 0, 0, 7, 2, 1, 1};
        for (qsizetype i = 0; i < asked.size(); ++i)
            alice->sendTyping(i % 2 ? Bob : QStringLiteral(" BobTest "), asked.at(i));
        QTRY_COMPARE_WITH_TIMEOUT(typing.size(), 4, OscarPeers::TimeoutMs);
        QList<int> received;
        for (const QList<QVariant>& args : std::as_const(typing))
            received.append(args.at(1).toInt());
        QCOMPARE(received, (QList<int>{2, 0, 2, 1}));
        // Four typing SNACs on the wire, one per change.
        QCOMPARE(peers.snacsFrom(Alice, 0x0004, 0x0014).size(), 4);
    }

    void reportsNewWarningLevel()
    {
        OscarPeers peers;
        OscarClient* alice = peers.signOn(Alice);
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(alice && bob);
        QSignalSpy results(alice, &OscarClient::warningResult);

        alice->warnUser(QStringLiteral(" bobtest "), false);
        QVERIFY(results.wait(OscarPeers::TimeoutMs));
        alice->warnUser(Bob, true);
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 2, OscarPeers::TimeoutMs);
        // The server answers "increase, new level": 100 then 30 more.
        QCOMPARE(results.at(0).at(0).toString(), Bob);
        QCOMPARE(results.at(0).at(1).toInt(), 100);
        QCOMPARE(results.at(1).at(1).toInt(), 130);
        const QList<OscarSnac> sent = peers.snacsFrom(Alice, 0x0004, 0x0008);
        QCOMPARE(sent.size(), 2);
        // The first two bytes are 0 for a named warning and 1 for an anonymous one, followed by
        // the trimmed name with its length byte.
        QCOMPARE(sent.at(0).data, QByteArray::fromHex("000007626f6274657374"));
        QCOMPARE(sent.at(1).data, QByteArray::fromHex("000107626f6274657374"));
    }

    void readsWarningReplyWithOneValue()
    {
        OscarPeers peers;
        OscarClient* alice = peers.signOn(Alice);
        QVERIFY(alice);
        QSignalSpy results(alice, &OscarClient::warningResult);
        // A reply holding only the new level, injected with no warning pending, yields an empty
        // name and the level 0x42.
        peers.session(Alice)->sendSnac(0x0004, 0x0009, QByteArray::fromHex("0042"));
        QVERIFY(results.wait(OscarPeers::TimeoutMs));
        QCOMPARE(results.first().at(0).toString(), QString());
        QCOMPARE(results.first().at(1).toInt(), 0x42);
    }

    // The server drops a session whose body it cannot read, as deployed
    // servers do, so a malformed body from the client fails every test here.
    void serverDropsSessionOnUnreadableBody()
    {
        OscarPeers peers;
        OscarClient* alice = peers.signOn(Alice);
        QVERIFY(alice);
        QSignalSpy lost(alice, &OscarClient::disconnected);
        // The name length byte claims 9 bytes with none following.
        OscarClientTestAccess::sendSnac(*alice, 0x0004, 0x0006, QByteArray::fromHex("0102030405060708000109"));
        QVERIFY(lost.wait(OscarPeers::TimeoutMs));
        QVERIFY(!alice->isOnline());
    }

    void sendsNothingWhileOffline()
    {
        OscarClient client;
        QSignalSpy statuses(&client, &OscarClient::sendStatusChanged);
        client.sendMessage(Bob, QStringLiteral("hi"));
        client.sendTyping(Bob, 2);
        client.warnUser(Bob, false);
        QCOMPARE(statuses.size(), 0);
        // Nothing is handed over, so nothing says it is being sent.
        QCOMPARE(client.sendRichMessage(Bob, QStringLiteral("hi"), QStringLiteral("<b>hi</b>")), 0u);
        QCOMPARE(client.sendMessage(Bob, QStringLiteral("hi")), 0u);
        QCOMPARE(statuses.size(), 0);
    }
};

ORVEL_TEST_MAIN(MessagingTest)
#include "tst_messaging.moc"
