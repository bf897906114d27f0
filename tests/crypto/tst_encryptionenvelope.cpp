/*
 * Drives two EncryptionManager instances, joined by an EncryptionLoopback, through the MSG2
 * envelope and through the handling of incoming text once a session is Secure. Before each test,
 * init runs a full handshake, so every test and every data row starts with new managers and an
 * empty wire log. sealFromBob captures a sealed message without delivering it. toAlice then hands
 * chosen text, sometimes altered with replaceField, to Alice's manager, and the test checks its
 * Received result and the signals it emits. The loopback's filter, log and online flags are the
 * state that helpers and tests share.
 */
#include "crypto/encryptionmanager.h"
#include "support/encryptionloopback.h"
#include "support/testenvironment.h"

#include <QSignalSpy>

#include <functional>
#include <memory>

using Transform = std::function<QString(const QString&)>;
// Registering the function type lets a QTest data column carry a per-row transformation that
// QFETCH can read back.
Q_DECLARE_METATYPE(Transform)

// The MSG2 envelope and the decision tree for incoming text, on an
// established session between two in-process managers.
class TestEncryptionEnvelope : public QObject
{
    Q_OBJECT

    const QString alice = QStringLiteral("Alice");
    const QString bob = QStringLiteral("Bob");
    // Alice's manager a and Bob's manager b are rebuilt for every test by init.
    std::unique_ptr<EncryptionManager> a;
    std::unique_ptr<EncryptionManager> b;
    // Built from raw pointers to a and b, so cleanup destroys it before either manager.
    std::unique_ptr<EncryptionLoopback> wire;

    static std::unique_ptr<EncryptionManager> makeManager(const QString& name)
    {
        // The manager has no QObject parent, so the returned unique_ptr owns it; the transport's
        // first callable always answers true and its second returns the account's own name.
        auto manager = std::make_unique<EncryptionManager>(nullptr);
        manager->setTransport({[] { return true; }, [name] { return name; }, {}});
        manager->setAccount(name);
        return manager;
    }

    // A fresh MSG2 from Bob to Alice, captured on the wire and not delivered.
    QString sealFromBob(const QString& text, const QString& html = QString())
    {
        // A filter that refuses every wire keeps the MSG2 in the sent log without delivering it,
        // so the test decides when, and in what form, Alice sees it.
        wire->setFilter([](const EncryptionLoopback::Wire&) { return false; });
        // Clearing first leaves the new message as the only entry, which is why value(0) below
        // picks it.
        wire->clearLog();
        // A refused send returns an empty string, which callers check with isEmpty.
        if (!b->sendEncrypted(alice, text, html))
            return {};
        // Removing the filter restores normal delivery for later traffic.
        wire->setFilter({});
        return wire->sent().value(0).text;
    }

    // Delivers synchronously from Bob to Alice and returns what her manager made of the text.
    EncryptionLoopback::Received toAlice(const QString& text) { return wire->deliverNow(bob, alice, text); }

    // Collects the second argument of each securityNotice emission, the notice text, in the order
    // emitted.
    static QStringList notices(const QSignalSpy& spy)
    {
        QStringList out;
        for (const QList<QVariant>& args : spy)
            out << args.at(1).toString();
        return out;
    }

    // Edits one '|'-separated field of an OCENC2 text. mid(9) drops the nine-character '[[OCENC2|'
    // prefix and chop(2) drops the closing ']]', so index 0 is the type. For MSG2, index 1 is the
    // nonce, 2 the ciphertext and 3 the tag: '[[OCENC2|MSG2|n|c|t]]' splits into {MSG2, n, c, t}.
    static QString replaceField(const QString& msg, int index, const std::function<QString(const QString&)>& edit)
    {
        QString inner = msg.mid(9);
        inner.chop(2);
        QStringList parts = inner.split(QLatin1Char('|'));
        parts[index] = edit(parts[index]);
        return QStringLiteral("[[OCENC2|") + parts.join(QLatin1Char('|')) + QStringLiteral("]]");
    }

private slots:

    void init()
    {
        a = makeManager(alice);
        b = makeManager(bob);
        wire = std::make_unique<EncryptionLoopback>(a.get(), alice, b.get(), bob);
        // Alice starts the handshake, and both sides must report Secure within 2000 ms, or the
        // test fails before it begins.
        a->requestEncryption(bob);
        QVERIFY(QTest::qWaitFor([&] {
            return a->state(bob) == PeerEncryptionState::Secure && b->state(alice) == PeerEncryptionState::Secure;
        }, 2000));
        // Clearing the handshake traffic means that tests checking wire->sent() see only what they
        // cause.
        wire->clearLog();
    }

    void cleanup()
    {
        // The loopback goes first because it holds raw pointers to both managers.
        wire.reset();
        a.reset();
        b.reset();
    }

    // Each row wraps or escapes a sealed MSG2 the way a chat client might, and the incoming path
    // must still find and open it.
    void wrappedAndEscapedMessagesOpen_data()
    {
        QTest::addColumn<Transform>("transform");
        QTest::newRow("bare") << Transform([](const QString& t) { return t; });
        QTest::newRow("html and body with attributes, any case") << Transform([](const QString& t) {
            return QStringLiteral("<HTML lang=\"en\"><Body BGCOLOR=\"#ffffff\">") + t + QStringLiteral("</BODY></html>");
        });
        QTest::newRow("wrappers across lines") << Transform([](const QString& t) {
            return QStringLiteral("  <html>\n<body\n class=x>\n") + t + QStringLiteral("\n</body>\r\n</html>\n");
        });
        // Brackets become HTML character references, numeric in this row and named with mixed case
        // in the next, so the markers must be found after unescaping.
        QTest::newRow("numeric brackets") << Transform([](const QString& t) {
            return QString(t).replace(QLatin1Char('['), QStringLiteral("&#91;")).replace(QLatin1Char(']'), QStringLiteral("&#93;"));
        });
        QTest::newRow("named brackets, mixed case") << Transform([](const QString& t) {
            return QString(t).replace(QStringLiteral("[["), QStringLiteral("&lbrack;&LBrack;")).replace(QStringLiteral("]]"), QStringLiteral("&RBRACK;&rbrack;"));
        });
        // Two NUL characters after the closing marker must not stop the message from opening.
        QTest::newRow("trailing NULs") << Transform([](const QString& t) { return t + QChar(u'\0') + QChar(u'\0'); });
        QTest::newRow("wrapped and escaped with NUL inside the body") << Transform([](const QString& t) {
            return QStringLiteral("<html><body>") + QString(t).replace(QStringLiteral("[["), QStringLiteral("&#91;&#91;"))
                + QChar(u'\0') + QStringLiteral("</body></html>");
        });
    }

    void wrappedAndEscapedMessagesOpen()
    {
        QFETCH(Transform, transform);
        // The plaintext itself holds markup and an entity and must come back unchanged. Unescaping
        // therefore touches the envelope, not the decrypted text.
        const QString msg = sealFromBob(QStringLiteral("hello <b>&amp; you"));
        QVERIFY(!msg.isEmpty());
        const auto result = toAlice(transform(msg));
        QVERIFY(result.consumed);
        QVERIFY(result.decrypted);
        QCOMPARE(result.plain, QStringLiteral("hello <b>&amp; you"));
    }

    // Texts with the exact tag and closing marker but a wrong type, field count or field size are
    // swallowed with no notice. Texts that lack the upper-case tag or the closing ']]' count as
    // plain text.
    void controlMessagesAreConsumedQuietly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("consumed");
        // Each sized MSG2 row uses a 12-byte nonce and a 16-byte tag except for the one part it
        // shortens, such as the 11-byte nonce or the 15-byte tag.
        const QString n = EncryptionManager::encode(QByteArray(12, 'n'));
        const QString c = EncryptionManager::encode(QByteArray(20, 'c'));
        const QString t = EncryptionManager::encode(QByteArray(16, 't'));
        QTest::newRow("unknown type") << QStringLiteral("[[OCENC2|PING|abc]]") << true;
        QTest::newRow("empty type") << QStringLiteral("[[OCENC2|]]") << true;
        QTest::newRow("MSG2 with three parts") << QStringLiteral("[[OCENC2|MSG2|%1|%2]]").arg(n, c) << true;
        QTest::newRow("MSG2 with five parts") << QStringLiteral("[[OCENC2|MSG2|%1|%2|%3|]]").arg(n, c, t) << true;
        QTest::newRow("HELLO2 with four parts") << QStringLiteral("[[OCENC2|HELLO2|a|b|c]]") << true;
        QTest::newRow("ACK2 with six parts") << QStringLiteral("[[OCENC2|ACK2|a|b|c|d|e]]") << true;
        QTest::newRow("CONFIRM2 with two parts") << QStringLiteral("[[OCENC2|CONFIRM2|a]]") << true;
        QTest::newRow("MSG2 nonce 11 bytes")
            << QStringLiteral("[[OCENC2|MSG2|%1|%2|%3]]").arg(EncryptionManager::encode(QByteArray(11, 'n')), c, t) << true;
        QTest::newRow("MSG2 empty ciphertext") << QStringLiteral("[[OCENC2|MSG2|%1||%2]]").arg(n, t) << true;
        QTest::newRow("MSG2 tag 15 bytes")
            << QStringLiteral("[[OCENC2|MSG2|%1|%2|%3]]").arg(n, c, EncryptionManager::encode(QByteArray(15, 't'))) << true;
        // Not consumed here means the text is left to show as ordinary chat.
        QTest::newRow("lower-case tag is plain text") << QStringLiteral("[[ocenc2|OFF]]") << false;
        QTest::newRow("no closing marker is plain text") << QStringLiteral("[[OCENC2|OFF]") << false;
    }

    void controlMessagesAreConsumedQuietly()
    {
        QFETCH(QString, text);
        QFETCH(bool, consumed);
        QSignalSpy aNotices(a.get(), &EncryptionManager::securityNotice);
        // The two plain-text rows must each raise plaintextReceivedWhileEncrypted once, since the
        // session is Secure; swallowed rows raise nothing.
        QSignalSpy plainWhileSecure(a.get(), &EncryptionManager::plaintextReceivedWhileEncrypted);
        const auto result = toAlice(text);
        QCOMPARE(result.consumed, consumed);
        QVERIFY(result.plain.isEmpty());
        QVERIFY(!result.decrypted);
        QVERIFY(aNotices.isEmpty());
        QCOMPARE(plainWhileSecure.size(), consumed ? 0 : 1);
        // A bad control text neither changes the session nor draws a reply.
        QCOMPARE(a->state(bob), PeerEncryptionState::Secure);
        QVERIFY(wire->sent().isEmpty());
    }

    void legacyOcenc1AsksForAnUpgrade()
    {
        QSignalSpy aNotices(a.get(), &EncryptionManager::securityNotice);
        // The legacy marker is recognised even inside an html wrapper, and it gets only a local
        // notice, never traffic.
        const auto result = toAlice(QStringLiteral("<html>[[OCENC1|HELLO|abc]]</html>"));
        QVERIFY(result.consumed);
        QVERIFY(result.plain.isEmpty());
        QCOMPARE(notices(aNotices),
                 QStringList{QStringLiteral("Peer requested legacy OCENC1. Upgrade that client to OCENC2 for forward secrecy.")});
        QVERIFY(wire->sent().isEmpty());
    }

    void replayIsBlockedUntilItLeavesTheWindow()
    {
        // Trace: 'once' plus the 199 loop messages make 200 accepted messages, so 'once' is still
        // refused after the loop. 'last' makes 201 and evicts it, so it opens again.
        const QString first = sealFromBob(QStringLiteral("once"));
        QCOMPARE(toAlice(first).plain, QStringLiteral("once"));
        QSignalSpy aNotices(a.get(), &EncryptionManager::securityNotice);
        const auto replay = toAlice(first);
        QVERIFY(replay.consumed);
        QVERIFY(replay.plain.isEmpty());
        QCOMPARE(notices(aNotices), QStringList{QStringLiteral("Blocked a replayed encrypted message.")});

        // 199 more still remember it; the 200th pushes it out.
        for (int i = 0; i < 199; ++i)
            QVERIFY(toAlice(sealFromBob(QString::number(i))).decrypted);
        QVERIFY(toAlice(first).plain.isEmpty());
        QVERIFY(toAlice(sealFromBob(QStringLiteral("last"))).decrypted);
        QCOMPARE(toAlice(first).plain, QStringLiteral("once"));
    }

    void forgedTagDoesNotPoisonReplayGuard()
    {
        const QString genuine = sealFromBob(QStringLiteral("real"));
        // Flipping one bit of tag byte 5 leaves nonce and ciphertext intact. The genuine message
        // must still open afterwards, so a failed tag check must not mark that nonce as seen.
        const QString forged = replaceField(genuine, 3, [](const QString& tag) {
            QByteArray bytes = EncryptionManager::decode(tag);
            bytes[5] = char(bytes[5] ^ 0x01);
            return EncryptionManager::encode(bytes);
        });
        QSignalSpy aNotices(a.get(), &EncryptionManager::securityNotice);
        QVERIFY(toAlice(forged).plain.isEmpty());
        QCOMPARE(notices(aNotices), QStringList{QStringLiteral("Encrypted message authentication failed.")});
        QCOMPARE(toAlice(genuine).plain, QStringLiteral("real"));
    }

    // A non-empty html argument is what the receiver shows; an empty one falls back to the text.
    void htmlIsPreferredOverText_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("shown");
        QTest::newRow("both") << QStringLiteral("<b>rich</b>") << QStringLiteral("<b>rich</b>");
        QTest::newRow("empty html") << QString() << QStringLiteral("plain");
    }

    void htmlIsPreferredOverText()
    {
        QFETCH(QString, html);
        QFETCH(QString, shown);
        QCOMPARE(toAlice(sealFromBob(QStringLiteral("plain"), html)).plain, shown);
    }

    void associatedDataBindsTheDirection()
    {
        // Bob's message to Alice reflected back to Bob as if Alice had sent it.
        const QString msg = sealFromBob(QStringLiteral("to alice"));
        QSignalSpy bNotices(b.get(), &EncryptionManager::securityNotice);
        // Bob receives his own message as if it came from Alice. The sealed data is bound to the
        // sender-to-receiver direction, so the tag check fails rather than letting Bob read it
        // back.
        const auto reflected = wire->deliverNow(alice, bob, msg);
        QVERIFY(reflected.consumed);
        QVERIFY(reflected.plain.isEmpty());
        QCOMPARE(notices(bNotices), QStringList{QStringLiteral("Encrypted message authentication failed.")});
    }

    void alteredCiphertextFails()
    {
        // XOR with 0x20 flips a single bit of the first ciphertext byte, and authentication must
        // still catch it.
        const QString msg = replaceField(sealFromBob(QStringLiteral("abcdef")), 2, [](const QString& c) {
            QByteArray bytes = EncryptionManager::decode(c);
            bytes[0] = char(bytes[0] ^ 0x20);
            return EncryptionManager::encode(bytes);
        });
        QSignalSpy aNotices(a.get(), &EncryptionManager::securityNotice);
        QVERIFY(toAlice(msg).plain.isEmpty());
        QCOMPARE(notices(aNotices), QStringList{QStringLiteral("Encrypted message authentication failed.")});
    }

    void plaintextDuringSecureSessionIsFlagged()
    {
        QSignalSpy flagged(a.get(), &EncryptionManager::plaintextReceivedWhileEncrypted);
        // Unmarked text from a Secure peer is not consumed and stays for display, but the signal
        // names the peer in its first argument.
        const auto fromBob = toAlice(QStringLiteral("hi in clear"));
        QVERIFY(!fromBob.consumed);
        QVERIFY(fromBob.plain.isEmpty());
        QCOMPARE(flagged.size(), 1);
        QCOMPARE(flagged.at(0).at(0).toString(), bob);
        // Someone without a secure session raises nothing.
        QString plain;
        // Starts true so the check below proves that processIncoming writes false for a peer with
        // no session.
        bool decrypted = true;
        QVERIFY(!a->processIncoming(QStringLiteral("Carol"), QStringLiteral("hi"), plain, decrypted));
        QVERIFY(!decrypted);
        QCOMPARE(flagged.size(), 1);
    }

    void ciphertextWithoutSessionIsRefused()
    {
        const QString msg = sealFromBob(QStringLiteral("late"));
        // The MSG2 was sealed while both sides were Secure. Once Alice ends her side, the same
        // text meets no session and is refused with its own notice.
        a->disableEncryption(bob);
        QSignalSpy aNotices(a.get(), &EncryptionManager::securityNotice);
        QVERIFY(toAlice(msg).plain.isEmpty());
        QCOMPARE(notices(aNotices),
                 QStringList{QStringLiteral("Received OCENC2 ciphertext without an active secure session.")});
    }

    // A sealed text is about a third longer than the message; one the server
    // could not carry fails where the conversation hears of it.
    void refusesSealedTextsTooLongForOneMessage()
    {
        QSignalSpy bNotices(b.get(), &EncryptionManager::securityNotice);
        // A 30000-character message still fits after sealing and a 50000-character one does not.
        // At about a third longer, that is roughly 40000 against 66700 sealed characters, so the
        // limit lies between them.
        const QString longest(30000, QLatin1Char('x'));
        QVERIFY(!sealFromBob(longest).isEmpty());
        QVERIFY(bNotices.isEmpty());

        wire->clearLog();
        // The refusal comes before anything reaches the wire and leaves the session Secure.
        QVERIFY(!b->sendEncrypted(alice, QString(50000, QLatin1Char('x')), QString()));
        QCOMPARE(notices(bNotices), QStringList{QStringLiteral("Not sent: the message is too long.")});
        QVERIFY(wire->sent().isEmpty());
        QCOMPARE(b->state(alice), PeerEncryptionState::Secure);
    }

    void sendingNeedsASecureSessionAndAConnection()
    {
        // An offline sender is refused even with a Secure session, and Carol has no session at
        // all.
        wire->setOnline(bob, false);
        QVERIFY(!b->sendEncrypted(alice, QStringLiteral("x"), QString()));
        wire->setOnline(bob, true);
        QVERIFY(!b->sendEncrypted(QStringLiteral("Carol"), QStringLiteral("x"), QString()));
        QVERIFY(wire->sent().isEmpty());
    }

    void fileTransferKeysAgreeOnlyForEightByteIds()
    {
        // Only an eight-byte id yields a key. Seven or nine bytes, or a peer with no session, give
        // an empty array. Both sides derive the same 32 bytes for the same id, and changing the
        // last id byte from 0x18 to 0x19 gives a different key.
        const QByteArray id = QByteArray::fromHex("a1b2c3d4e5f60718");
        const QByteArray key = a->deriveFileTransferKey(bob, id);
        QCOMPARE(key.size(), 32);
        QCOMPARE(b->deriveFileTransferKey(alice, id), key);
        QVERIFY(a->deriveFileTransferKey(bob, QByteArray::fromHex("a1b2c3d4e5f607")).isEmpty());
        QVERIFY(a->deriveFileTransferKey(bob, QByteArray::fromHex("a1b2c3d4e5f6071809")).isEmpty());
        QVERIFY(a->deriveFileTransferKey(bob, QByteArray::fromHex("a1b2c3d4e5f60719")) != key);
        QVERIFY(a->deriveFileTransferKey(QStringLiteral("Carol"), id).isEmpty());
    }
};

ORVEL_TEST_MAIN(TestEncryptionEnvelope)
#include "tst_encryptionenvelope.moc"
