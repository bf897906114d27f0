/*
 * Exercises the OCENC2 handshake between two EncryptionManager instances in one process: HELLO2
 * from the initiator, ACK2 from the responder, CONFIRM2 back, then Secure. makePair builds each
 * test's managers and loopback under fresh account names, and establish starts a handshake and
 * waits for it. fields splits a recorded control text so tests can read or forge single fields.
 * Tests steer the loopback filter to hold, drop or capture messages, deliver forged or replayed
 * texts directly, and shorten handshake time-outs to watch negotiations fail. Trust records
 * persist in QSettings and identity files, which some tests delete to model a lost key or a
 * reinstall.
 */
#include "crypto/encryptionmanager.h"
#include "support/encryptionloopback.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>

#include <memory>

// Two managers in one process, joined by a loopback that behaves like the
// server relay (queued delivery, recorded traffic, injection).
class TestEncryptionHandshake : public QObject
{
    Q_OBJECT

    struct Pair {
        // The names each manager uses for itself and passes to the loopback.
        QString aName;
        QString bName;
        std::unique_ptr<EncryptionManager> a;
        std::unique_ptr<EncryptionManager> b;
        // Declared last, so it is destroyed before the managers whose raw pointers it holds.
        std::unique_ptr<EncryptionLoopback> wire;
    };

    // Counts makePair calls so each test gets distinct account names.
    int m_serial = 0;

    static std::unique_ptr<EncryptionManager> makeManager(const QString& name)
    {
        auto manager = std::make_unique<EncryptionManager>(nullptr);
        // The first transport callable always reports true and the second returns the manager's
        // own account name.
        manager->setTransport({[] { return true; }, [name] { return name; }, {}});
        manager->setAccount(name);
        return manager;
    }

    // Fresh account names per test keep trust records from leaking between tests.
    Pair makePair()
    {
        ++m_serial;
        Pair pair;
        pair.aName = QStringLiteral("Alice %1").arg(m_serial);
        pair.bName = QStringLiteral("Bob %1").arg(m_serial);
        pair.a = makeManager(pair.aName);
        pair.b = makeManager(pair.bName);
        pair.wire = std::make_unique<EncryptionLoopback>(pair.a.get(), pair.aName, pair.b.get(), pair.bName);
        return pair;
    }

    // Secure must hold on both ends; one side can be Secure while the other still waits for
    // CONFIRM2, as responderWithoutConfirmReturnsToOff shows.
    static bool bothSecure(const Pair& pair)
    {
        return pair.a->state(pair.bName) == PeerEncryptionState::Secure
            && pair.b->state(pair.aName) == PeerEncryptionState::Secure;
    }

    static bool establish(Pair& pair)
    {
        pair.a->requestEncryption(pair.bName);
        // Waits up to 2000 ms; false means the handshake did not finish in time.
        return QTest::qWaitFor([&] { return bothSecure(pair); }, 2000);
    }

    // A fixed eight-byte id turns the session key into a comparable 32-byte value. Equal probes
    // mean both sides agree, a changed probe means a new session, and an empty one means no
    // session.
    static QByteArray sharedKeyProbe(EncryptionManager& manager, const QString& peer)
    {
        return manager.deriveFileTransferKey(peer, QByteArray::fromHex("0102030405060708"));
    }

    static QStringList notices(const QSignalSpy& spy)
    {
        QStringList out;
        for (const QList<QVariant>& args : spy)
            out << args.at(1).toString();
        return out;
    }

    // Dropping '[[OCENC2|' and ']]' leaves the type at index 0. KeepEmptyParts keeps an empty
    // trailing tag, so an untagged HELLO2 still gives five fields with index 4 empty.
    static QStringList fields(const QString& controlText)
    {
        QString inner = controlText.mid(9);
        inner.chop(2);
        return inner.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    }

private slots:

    void handshakeReachesSecureAndMessagesGoBothWays()
    {
        Pair pair = makePair();
        QSignalSpy aNotices(pair.a.get(), &EncryptionManager::securityNotice);
        QSignalSpy bStates(pair.b.get(), &EncryptionManager::stateChanged);

        QVERIFY(establish(pair));
        QCOMPARE(pair.a->protocolName(pair.bName), QStringLiteral("OCENC2"));
        QVERIFY(pair.b->sessionStarted(pair.aName).isValid());
        // The probe from this first session is kept to show that the later re-handshake changes
        // the key.
        const QByteArray probe = sharedKeyProbe(*pair.a, pair.bName);
        QCOMPARE(probe.size(), 32);
        QCOMPARE(sharedKeyProbe(*pair.b, pair.aName), probe);

        // First contact: the HELLO2 has no tag and each side announces the full fingerprint.
        const QStringList hello = fields(pair.wire->sentOfType(pair.aName, QStringLiteral("HELLO2")).value(0).text);
        QCOMPARE(hello.size(), 5);
        QVERIFY(hello.at(4).isEmpty());
        QCOMPARE(notices(aNotices),
                 QStringList{QStringLiteral("First encrypted contact. Verify peer fingerprint: %1")
                                 .arg(pair.a->peerFingerprint(pair.bName))});
        // Each side's stored peer fingerprint equals the other side's own, so the first-contact
        // notice shows the genuine key.
        QCOMPARE(pair.a->peerFingerprint(pair.bName), pair.b->localFingerprint());
        QCOMPARE(pair.b->peerFingerprint(pair.aName), pair.a->localFingerprint());

        // Bob, as responder, changes state twice: authenticated while waiting for CONFIRM2, then
        // Secure. The second status is built from the first 24 characters of Alice's fingerprint.
        QCOMPARE(bStates.size(), 2);
        QCOMPARE(bStates.at(0).at(2).toString(), QStringLiteral("OCENC2 authenticated; awaiting confirmation..."));
        QCOMPARE(bStates.at(1).at(1).value<PeerEncryptionState>(), PeerEncryptionState::Secure);
        QCOMPARE(bStates.at(1).at(2).toString(),
                 QStringLiteral("OCENC2 forward-secret \u2022 ") + pair.b->peerFingerprint(pair.aName).left(24));

        pair.wire->clearLog();
        QVERIFY(pair.a->sendEncrypted(pair.bName, QStringLiteral("secret from a"), QString()));
        QVERIFY(pair.b->sendEncrypted(pair.aName, QStringLiteral("secret from b"), QString()));
        // Delivery is queued, so QTRY waits for both receipts; the first is Bob's copy of Alice's
        // text.
        QTRY_COMPARE(pair.wire->received().size(), 2);
        // Neither wire text may contain the plaintext word.
        for (const auto& wire : pair.wire->sent()) {
            QVERIFY(wire.text.startsWith(QStringLiteral("[[OCENC2|MSG2|")));
            QVERIFY(!wire.text.contains(QStringLiteral("secret")));
        }
        QCOMPARE(pair.wire->received().at(0).plain, QStringLiteral("secret from a"));
        QCOMPARE(pair.wire->received().at(1).plain, QStringLiteral("secret from b"));
        QVERIFY(pair.wire->received().at(1).decrypted);

        // Once trusted, a new handshake carries a tag and announces nothing new.
        aNotices.clear();
        // Bob reaches Off only when Alice's queued OFF arrives, hence the QTRY.
        pair.a->disableEncryption(pair.bName);
        QTRY_COMPARE(pair.b->state(pair.aName), PeerEncryptionState::Off);
        pair.wire->clearLog();
        QVERIFY(establish(pair));
        QVERIFY(!fields(pair.wire->sentOfType(pair.aName, QStringLiteral("HELLO2")).value(0).text).at(4).isEmpty());
        QVERIFY(aNotices.isEmpty());
        // Same identities with a new session must give a different derived key.
        QVERIFY(sharedKeyProbe(*pair.a, pair.bName) != probe);
    }

    void simultaneousRequestsSettleOnOneSession()
    {
        Pair pair = makePair();
        QSignalSpy aNotices(pair.a.get(), &EncryptionManager::securityNotice);
        // Both HELLO2s are in flight before either arrives.
        pair.a->requestEncryption(pair.bName);
        pair.b->requestEncryption(pair.aName);
        // Equal probes below show both sides kept the same single session.
        QVERIFY(QTest::qWaitFor([&] { return bothSecure(pair); }, 2000));
        QCOMPARE(sharedKeyProbe(*pair.a, pair.bName), sharedKeyProbe(*pair.b, pair.aName));
        // "alice…" sorts first, so Alice keeps her attempt and Bob answers it.
        QVERIFY(notices(aNotices).contains(
            QStringLiteral("OCENC2 simultaneous negotiation detected; keeping local initiator session.")));
        // Only Bob, the side that gave way, sends an ACK2.
        QCOMPARE(pair.wire->sentOfType(pair.bName, QStringLiteral("ACK2")).size(), 1);
        QCOMPARE(pair.wire->sentOfType(pair.aName, QStringLiteral("ACK2")).size(), 0);
    }

    void changedIdentityWaitsForTheUser_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accept") << true;
        QTest::newRow("reject") << false;
    }

    void changedIdentityWaitsForTheUser()
    {
        QFETCH(bool, accept);
        Pair pair = makePair();
        QVERIFY(establish(pair));
        // Bob's fingerprint before the loss, to compare with the key-change signal later.
        const QString oldFingerprint = pair.b->localFingerprint();

        // Bob loses his identity file but keeps his trust store: his next
        // HELLO2 carries a tag under a new key.
        QVERIFY(QFile::remove(pair.b->identityPath()));
        // The old loopback points at the Bob about to be replaced, so it is dropped first and
        // rebuilt for the new manager.
        pair.wire.reset();
        pair.b = makeManager(pair.bName);
        pair.wire = std::make_unique<EncryptionLoopback>(pair.a.get(), pair.aName, pair.b.get(), pair.bName);
        const QString newFingerprint = pair.b->localFingerprint();
        QVERIFY(newFingerprint != oldFingerprint);

        QSignalSpy keyChanges(pair.a.get(), &EncryptionManager::keyChangeDetected);
        QSignalSpy aStatesMeanwhile(pair.a.get(), &EncryptionManager::stateChanged);
        // The probe must stay equal while the question is open, showing the old session key is
        // kept.
        const QByteArray probeBefore = sharedKeyProbe(*pair.a, pair.bName);
        pair.b->requestEncryption(pair.aName);
        // QTRY waits for Bob's queued HELLO2 to reach Alice and raise exactly one key-change
        // signal.
        QTRY_COMPARE(keyChanges.size(), 1);
        // The session made with the trusted key stays until the user answers.
        QCOMPARE(pair.a->state(pair.bName), PeerEncryptionState::Secure);
        // Alice emits no state signal at all while the user has not answered.
        QVERIFY(aStatesMeanwhile.isEmpty());
        QCOMPARE(sharedKeyProbe(*pair.a, pair.bName), probeBefore);
        QCOMPARE(pair.a->pendingPeerFingerprint(pair.bName), newFingerprint);
        QCOMPARE(keyChanges.at(0).at(1).toString(), oldFingerprint);
        QCOMPARE(keyChanges.at(0).at(2).toString(), newFingerprint);
        // Alice does not answer the new key with an ACK2 before the user decides.
        QVERIFY(pair.wire->sentOfType(pair.aName, QStringLiteral("ACK2")).isEmpty());
        // Nothing is stored until the user answers.
        QSettings settings;
        // Trust records live under encryption/accounts/<account>/peers/<peer>/ with normalized
        // names, and include the fingerprint and firstSeen keys read here.
        const QString record = QStringLiteral("encryption/accounts/%1/peers/%2/")
                                   .arg(EncryptionManager::normalized(pair.aName),
                                        EncryptionManager::normalized(pair.bName));
        QCOMPARE(settings.value(record + QStringLiteral("fingerprint")).toString(), oldFingerprint);
        // Read now to show that acceptance replaces the fingerprint but keeps the time of first
        // contact.
        const QVariant firstSeen = settings.value(record + QStringLiteral("firstSeen"));

        if (accept) {
            QSignalSpy aNotices(pair.a.get(), &EncryptionManager::securityNotice);
            pair.a->acceptPendingPeerKey(pair.bName);
            QCOMPARE(notices(aNotices).value(0),
                     QStringLiteral("New peer identity accepted: %1. Starting a fresh secure session.")
                         .arg(newFingerprint));
            // Accepting starts a fresh handshake, which must reach Secure on both sides.
            QVERIFY(QTest::qWaitFor([&] { return bothSecure(pair); }, 2000));
            QCOMPARE(sharedKeyProbe(*pair.a, pair.bName), sharedKeyProbe(*pair.b, pair.aName));
            QSettings after;
            QCOMPARE(after.value(record + QStringLiteral("fingerprint")).toString(), newFingerprint);
            QCOMPARE(after.value(record + QStringLiteral("firstSeen")), firstSeen);
        } else {
            QSignalSpy aStates(pair.a.get(), &EncryptionManager::stateChanged);
            QSignalSpy aNotices(pair.a.get(), &EncryptionManager::securityNotice);
            pair.a->rejectPendingPeerKey(pair.bName);
            // Rejected while secure: the trusted session goes on, and no OFF
            // ends it for a peer who may never have sent that key.
            QVERIFY(aStates.isEmpty());
            QCOMPARE(notices(aNotices).value(0),
                     QStringLiteral("Changed peer identity was rejected. The current secure session continues."));
            QCOMPARE(pair.a->state(pair.bName), PeerEncryptionState::Secure);
            QCOMPARE(sharedKeyProbe(*pair.a, pair.bName), probeBefore);
            QVERIFY(pair.a->pendingPeerFingerprint(pair.bName).isEmpty());
            QVERIFY(pair.wire->sentOfType(pair.aName, QStringLiteral("OFF")).isEmpty());
            QSettings after;
            // After rejection the stored record keeps the old fingerprint.
            QCOMPARE(after.value(record + QStringLiteral("fingerprint")).toString(), oldFingerprint);
        }
    }

    void offFromPeerEndsTheSession()
    {
        Pair pair = makePair();
        QVERIFY(establish(pair));
        QSignalSpy aStates(pair.a.get(), &EncryptionManager::stateChanged);
        // Bob is Off at once. Alice follows when the queued OFF arrives, loses the session key, so
        // her probe is empty, and refuses further sends.
        pair.b->disableEncryption(pair.aName);
        QCOMPARE(pair.b->state(pair.aName), PeerEncryptionState::Off);
        QTRY_COMPARE(pair.a->state(pair.bName), PeerEncryptionState::Off);
        QCOMPARE(aStates.value(0).value(2).toString(), QStringLiteral("Peer ended the encrypted session."));
        QVERIFY(sharedKeyProbe(*pair.a, pair.bName).isEmpty());
        QVERIFY(!pair.a->sendEncrypted(pair.bName, QStringLiteral("x"), QString()));
    }

    void initiatorTimesOutAndIgnoresLateAck()
    {
        Pair pair = makePair();
        // 150 ms is short enough for QTRY to see the time-out happen.
        pair.a->setHandshakeTimeout(150);
        // The server swallows Bob's ACK2 until Alice has given up.
        QList<EncryptionLoopback::Wire> held;
        pair.wire->setFilter([&](const EncryptionLoopback::Wire& wire) {
            // Only ACK2 is held back; the held copy is delivered by hand after Alice has given up.
            if (wire.text.startsWith(QStringLiteral("[[OCENC2|ACK2|"))) {
                held.append(wire);
                return false;
            }
            return true;
        });
        QSignalSpy aStates(pair.a.get(), &EncryptionManager::stateChanged);
        QSignalSpy aNotices(pair.a.get(), &EncryptionManager::securityNotice);
        pair.a->requestEncryption(pair.bName);
        // requestEncryption moves to Negotiating at once, before any reply.
        QCOMPARE(pair.a->state(pair.bName), PeerEncryptionState::Negotiating);
        // The time-out ends the attempt, and the last state signal says why.
        QTRY_COMPARE(pair.a->state(pair.bName), PeerEncryptionState::Off);
        QCOMPARE(aStates.last().at(2).toString(), QStringLiteral("Peer did not complete OCENC2 negotiation."));

        QCOMPARE(held.size(), 1);
        // The late ACK2 is refused with a notice, changes nothing and draws no CONFIRM2.
        pair.wire->deliverNow(pair.bName, pair.aName, held.first().text);
        QCOMPARE(notices(aNotices).last(),
                 QStringLiteral("Ignored OCENC2 ACK2 because this client is no longer the active initiator."));
        QCOMPARE(pair.a->state(pair.bName), PeerEncryptionState::Off);
        QVERIFY(pair.wire->sentOfType(pair.aName, QStringLiteral("CONFIRM2")).isEmpty());
    }

    void responderWithoutConfirmReturnsToOff()
    {
        Pair pair = makePair();
        pair.b->setHandshakeTimeout(150);
        // Only CONFIRM2 is blocked. Alice, as initiator, is Secure once she has the ACK2 and has
        // sent CONFIRM2, while Bob waits until his 150 ms time-out returns him to Off.
        pair.wire->setFilter(
            [](const EncryptionLoopback::Wire& wire) { return !wire.text.startsWith(QStringLiteral("[[OCENC2|CONFIRM2|")); });
        QSignalSpy bStates(pair.b.get(), &EncryptionManager::stateChanged);
        pair.a->requestEncryption(pair.bName);
        QTRY_COMPARE(pair.a->state(pair.bName), PeerEncryptionState::Secure);
        QCOMPARE(pair.b->state(pair.aName), PeerEncryptionState::Negotiating);
        QTRY_COMPARE(pair.b->state(pair.aName), PeerEncryptionState::Off);
        QCOMPARE(bStates.last().at(2).toString(), QStringLiteral("Peer did not complete OCENC2 negotiation."));
    }

    void earlierNegotiationsTimeLimitDoesNotEndALaterOne()
    {
        Pair pair = makePair();
        // Nothing reaches Bob: both of Alice's attempts stay negotiating.
        pair.wire->setFilter([](const EncryptionLoopback::Wire&) { return false; });
        // An attempt with a 50 ms limit is cancelled, then a second one starts with a 60 s limit.
        // The first attempt's timer must not end the second, so after 400 ms the state is still
        // Negotiating.
        pair.a->setHandshakeTimeout(50);
        pair.a->requestEncryption(pair.bName);
        pair.a->disableEncryption(pair.bName);
        pair.a->setHandshakeTimeout(60000);
        pair.a->requestEncryption(pair.bName);
        QCOMPARE(pair.a->state(pair.bName), PeerEncryptionState::Negotiating);
        // Well past the first attempt's limit.
        QTest::qWait(400);
        QCOMPARE(pair.a->state(pair.bName), PeerEncryptionState::Negotiating);
    }

    void confirmWithOtherNonceIsDroppedSilently()
    {
        Pair pair = makePair();
        // With CONFIRM2 blocked, Bob stays Negotiating as responder, and the recorded CONFIRM2
        // supplies the real nonce and tag to rework.
        pair.wire->setFilter(
            [](const EncryptionLoopback::Wire& wire) { return !wire.text.startsWith(QStringLiteral("[[OCENC2|CONFIRM2|")); });
        pair.a->requestEncryption(pair.bName);
        QTRY_COMPARE(pair.a->state(pair.bName), PeerEncryptionState::Secure);
        QTRY_VERIFY(!pair.wire->sentOfType(pair.aName, QStringLiteral("CONFIRM2")).isEmpty());
        const QStringList confirm = fields(pair.wire->sentOfType(pair.aName, QStringLiteral("CONFIRM2")).first().text);

        QSignalSpy bNotices(pair.b.get(), &EncryptionManager::securityNotice);
        // A CONFIRM2 with a different nonce matches no handshake and is dropped with neither a
        // notice nor a state change.
        const QString otherNonce = EncryptionManager::encode(QByteArray(16, 'n'));
        pair.wire->deliverNow(pair.aName, pair.bName,
                              QStringLiteral("[[OCENC2|CONFIRM2|%1|%2]]").arg(otherNonce, confirm.at(2)));
        QVERIFY(bNotices.isEmpty());
        QCOMPARE(pair.b->state(pair.aName), PeerEncryptionState::Negotiating);

        // A forged tag with the right nonce ends the waiting responder.
        QSignalSpy bStates(pair.b.get(), &EncryptionManager::stateChanged);
        // The right nonce with a wrong tag ends the wait with one transition to Off and an
        // authentication notice.
        pair.wire->deliverNow(pair.aName, pair.bName,
                              QStringLiteral("[[OCENC2|CONFIRM2|%1|%2]]")
                                  .arg(confirm.at(1), EncryptionManager::encode(QByteArray(32, 't'))));
        QCOMPARE(notices(bNotices), QStringList{QStringLiteral("OCENC2 confirmation authentication failed.")});
        QCOMPARE(pair.b->state(pair.aName), PeerEncryptionState::Off);
        QCOMPARE(bStates.size(), 1);
        QCOMPARE(bStates.first().at(1).value<PeerEncryptionState>(), PeerEncryptionState::Off);
    }

    void forgedHelloCannotDowngradeSecureSession_data()
    {
        QTest::addColumn<QString>("tagKind");
        QTest::newRow("empty tag") << QStringLiteral("empty");
        QTest::newRow("random tag") << QStringLiteral("random");
    }

    void forgedHelloCannotDowngradeSecureSession()
    {
        QFETCH(QString, tagKind);
        Pair pair = makePair();
        QVERIFY(establish(pair));
        const QByteArray probe = sharedKeyProbe(*pair.a, pair.bName);
        // Bob's real identity key, as anyone on the path has seen it.
        const QString bobIdentity = fields(pair.wire->sentOfType(pair.bName, QStringLiteral("ACK2")).first().text).at(1);
        // The 'empty' row sends an untagged HELLO2 and the 'random' row a tag of 32 repeated
        // bytes. Both carry the real identity with a made-up ephemeral key and nonce in fields 2
        // and 3.
        const QString tag = tagKind == QLatin1String("empty") ? QString()
                                                                : EncryptionManager::encode(QByteArray(32, '\x5a'));
        const QString forged = QStringLiteral("[[OCENC2|HELLO2|%1|%2|%3|%4]]")
                                   .arg(bobIdentity, EncryptionManager::encode(QByteArray(32, '\x11')),
                                        EncryptionManager::encode(QByteArray(16, '\x22')), tag);

        QSignalSpy aNotices(pair.a.get(), &EncryptionManager::securityNotice);
        QSignalSpy aStates(pair.a.get(), &EncryptionManager::stateChanged);
        pair.wire->clearLog();
        const auto result = pair.wire->deliverNow(pair.bName, pair.aName, forged);
        QVERIFY(result.consumed);
        QVERIFY(result.plain.isEmpty());
        // While Secure with a trusted peer, neither variant is accepted: one notice, no state
        // change, no reply and the same key.
        QCOMPARE(notices(aNotices), QStringList{QStringLiteral("OCENC2 handshake authentication failed.")});
        QVERIFY(aStates.isEmpty());
        QVERIFY(pair.wire->sent().isEmpty());
        QCOMPARE(pair.a->state(pair.bName), PeerEncryptionState::Secure);
        QCOMPARE(sharedKeyProbe(*pair.a, pair.bName), probe);

        pair.wire->clearLog();
        // The original session still carries traffic afterwards.
        QVERIFY(pair.b->sendEncrypted(pair.aName, QStringLiteral("still sealed"), QString()));
        QTRY_COMPARE(pair.wire->received().size(), 1);
        QCOMPARE(pair.wire->received().first().plain, QStringLiteral("still sealed"));
    }

    void replayedHelloCannotReopenNegotiation()
    {
        Pair pair = makePair();
        QVERIFY(establish(pair));
        pair.a->disableEncryption(pair.bName);
        QTRY_COMPARE(pair.b->state(pair.aName), PeerEncryptionState::Off);
        pair.wire->clearLog();
        // This second handshake runs with trust in place, so its HELLO2 carries a tag.
        QVERIFY(establish(pair));
        // Alice's genuine, tagged HELLO2, recorded by the server and sent again.
        const QString hello = pair.wire->sentOfType(pair.aName, QStringLiteral("HELLO2")).first().text;
        QSignalSpy bNotices(pair.b.get(), &EncryptionManager::securityNotice);
        pair.wire->clearLog();
        // Delivered again while Bob is Secure, the genuine tagged HELLO2 fails authentication and
        // leaves the session and the wire untouched.
        pair.wire->deliverNow(pair.aName, pair.bName, hello);
        QCOMPARE(notices(bNotices), QStringList{QStringLiteral("OCENC2 handshake authentication failed.")});
        QCOMPARE(pair.b->state(pair.aName), PeerEncryptionState::Secure);
        QVERIFY(pair.wire->sent().isEmpty());
    }

    void forgedTaggedHelloDoesNotAbortOwnAttempt()
    {
        Pair pair = makePair();
        QVERIFY(establish(pair));
        pair.b->disableEncryption(pair.aName);
        QTRY_COMPARE(pair.a->state(pair.bName), PeerEncryptionState::Off);
        // Alice's identity key, read from the HELLO2 of the first handshake.
        const QString aliceIdentity =
            fields(pair.wire->sentOfType(pair.aName, QStringLiteral("HELLO2")).first().text).at(1);

        // Bob ("bob…" sorts after "alice…") is initiating; a forged HELLO2 in
        // Alice's name would win the tie-break if its tag were believed.
        pair.wire->clearLog();
        // Everything is dropped, so Bob's HELLO2 is recorded but never reaches Alice.
        pair.wire->setFilter([](const EncryptionLoopback::Wire&) { return false; });
        pair.b->requestEncryption(pair.aName);
        QCOMPARE(pair.b->state(pair.aName), PeerEncryptionState::Negotiating);
        const QString forged = QStringLiteral("[[OCENC2|HELLO2|%1|%2|%3|%4]]")
                                   .arg(aliceIdentity, EncryptionManager::encode(QByteArray(32, '\x11')),
                                        EncryptionManager::encode(QByteArray(16, '\x22')),
                                        EncryptionManager::encode(QByteArray(32, '\x33')));
        pair.wire->deliverNow(pair.aName, pair.bName, forged);
        // The forged tag fails, so Bob neither gives way nor answers with an ACK2.
        QVERIFY(pair.wire->sentOfType(pair.bName, QStringLiteral("ACK2")).isEmpty());

        // Bob's own handshake still completes once the network is back.
        pair.wire->setFilter({});
        // Bob's recorded HELLO2 is handed to Alice through inject with the filter cleared, and the
        // full handshake then runs.
        const QString hello = pair.wire->sentOfType(pair.bName, QStringLiteral("HELLO2")).last().text;
        pair.wire->inject(pair.bName, pair.aName, hello);
        QVERIFY(QTest::qWaitFor([&] { return bothSecure(pair); }, 2000));
    }

    // An untagged HELLO2 under the trusted key is answered outside Secure; a
    // forged one gets an ACK2 that leads nowhere, since only the holder of
    // the peer's identity key can confirm, and the time-out ends it.
    void forgedUntaggedHelloOutsideSecureEndsInOff_data()
    {
        QTest::addColumn<bool>("initiating");
        QTest::newRow("off") << false;
        QTest::newRow("own attempt under way") << true;
    }

    void forgedUntaggedHelloOutsideSecureEndsInOff()
    {
        QFETCH(bool, initiating);
        Pair pair = makePair();
        QVERIFY(establish(pair));
        pair.a->disableEncryption(pair.bName);
        QTRY_COMPARE(pair.b->state(pair.aName), PeerEncryptionState::Off);
        const QString aliceIdentity =
            fields(pair.wire->sentOfType(pair.aName, QStringLiteral("HELLO2")).first().text).at(1);

        // 200 ms bounds how long a forged negotiation can keep Bob waiting.
        pair.b->setHandshakeTimeout(200);
        pair.wire->clearLog();
        // All traffic is dropped but still recorded, so the ACK2 count below sees Bob's reply
        // although Alice never gets it.
        pair.wire->setFilter([](const EncryptionLoopback::Wire&) { return false; });
        // Bob sorts after Alice, so even in this row he gives way to the HELLO2 in her name and
        // answers it.
        if (initiating)
            pair.b->requestEncryption(pair.aName);
        QSignalSpy bStates(pair.b.get(), &EncryptionManager::stateChanged);
        const QByteArray nonce(16, '\x22');
        const QString forged = QStringLiteral("[[OCENC2|HELLO2|%1|%2|%3|]]")
                                   .arg(aliceIdentity, EncryptionManager::encode(QByteArray(32, '\x11')),
                                        EncryptionManager::encode(nonce));
        pair.wire->deliverNow(pair.aName, pair.bName, forged);
        QCOMPARE(pair.wire->sentOfType(pair.bName, QStringLiteral("ACK2")).size(), 1);
        QCOMPARE(pair.b->state(pair.aName), PeerEncryptionState::Negotiating);

        // Without Alice's identity key the forger cannot produce CONFIRM2.
        pair.wire->deliverNow(pair.aName, pair.bName,
                              QStringLiteral("[[OCENC2|CONFIRM2|%1|%2]]")
                                  .arg(EncryptionManager::encode(nonce), EncryptionManager::encode(QByteArray(32, 't'))));
        // A CONFIRM2 with the matching nonce but a made-up tag ends the negotiation at once.
        QCOMPARE(pair.b->state(pair.aName), PeerEncryptionState::Off);

        // A second forged HELLO2 opens another negotiation that only the 200 ms time-out can end.
        // The extra 300 ms wait checks that nothing revives it.
        pair.wire->deliverNow(pair.aName, pair.bName,
                              QStringLiteral("[[OCENC2|HELLO2|%1|%2|%3|]]")
                                  .arg(aliceIdentity, EncryptionManager::encode(QByteArray(32, '\x44')),
                                       EncryptionManager::encode(QByteArray(16, '\x55'))));
        QCOMPARE(pair.b->state(pair.aName), PeerEncryptionState::Negotiating);
        QTRY_COMPARE(pair.b->state(pair.aName), PeerEncryptionState::Off);
        QTest::qWait(300);
        QCOMPARE(pair.b->state(pair.aName), PeerEncryptionState::Off);
        // No state emitted along the way was Secure.
        for (const QList<QVariant>& args : std::as_const(bStates))
            QVERIFY(args.at(1).value<PeerEncryptionState>() != PeerEncryptionState::Secure);
        QCOMPARE(bStates.last().at(2).toString(), QStringLiteral("Peer did not complete OCENC2 negotiation."));
        QVERIFY(sharedKeyProbe(*pair.b, pair.aName).isEmpty());
    }

    // Three honest flows in which the peer can only send an untagged HELLO2
    // although we trust it: our ACK2 to a first contact was lost, or it
    // forgot our key. We may be off or still waiting as responder.
    void honestUntaggedRetryIsAnswered_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<bool>("usFirst");
        QTest::addColumn<bool>("usWaiting");
        // Two flows, two sort orders and two states give eight rows.
        for (const QString& flow : {QStringLiteral("lost ACK2"), QStringLiteral("forgot our key")}) {
            for (const bool usFirst : {true, false}) {
                for (const bool usWaiting : {false, true}) {
                    const QString row = QStringLiteral("%1, we sort %2, we are %3")
                                            .arg(flow, usFirst ? QStringLiteral("first") : QStringLiteral("second"),
                                                 usWaiting ? QStringLiteral("responding") : QStringLiteral("off"));
                    QTest::newRow(qPrintable(row)) << flow << usFirst << usWaiting;
                }
            }
        }
    }

    void honestUntaggedRetryIsAnswered()
    {
        QFETCH(QString, flow);
        QFETCH(bool, usFirst);
        QFETCH(bool, usWaiting);
        Pair pair = makePair();
        // With usFirst, 'us' is Alice, who sorts first; otherwise 'us' is Bob.
        EncryptionManager& us = usFirst ? *pair.a : *pair.b;
        EncryptionManager& peer = usFirst ? *pair.b : *pair.a;
        const QString usName = usFirst ? pair.aName : pair.bName;
        const QString peerName = usFirst ? pair.bName : pair.aName;
        // Time-outs run from every attempt and act on whatever negotiation is
        // under way when they fire: only the attempts meant to be given up
        // get a short one.
        const auto timeouts = [&](int peerMs, int usMs) {
            peer.setHandshakeTimeout(peerMs);
            us.setHandshakeTimeout(usMs);
        };
        timeouts(30000, 30000);
        // Drops only ACK2 texts sent by us, and they are still recorded.
        const auto dropOurAcks = [&pair, usName] {
            pair.wire->setFilter([usName](const EncryptionLoopback::Wire& wire) {
                return !(wire.from == usName && wire.text.startsWith(QStringLiteral("[[OCENC2|ACK2|")));
            });
        };

        // Lost ACK2: the peer contacts us for the first time, and we trust it from its HELLO2, but
        // our ACK2 is dropped. The peer times out after 150 ms without trusting us. Our own limit
        // is 150 ms where we should end Off, and 30 s where we should still wait as responder.
        if (flow == QLatin1String("lost ACK2")) {
            dropOurAcks();
            timeouts(150, usWaiting ? 30000 : 150);
            peer.requestEncryption(usName);
            QTRY_COMPARE(pair.wire->sentOfType(usName, QStringLiteral("ACK2")).size(), 1);
            QTRY_COMPARE(peer.state(usName), PeerEncryptionState::Off);
            QVERIFY(!peer.hasTrustedIdentity(usName));
            QVERIFY(us.hasTrustedIdentity(peerName));
        } else {
            // Forgot our key: a full session comes first, so both sides trust each other.
            peer.requestEncryption(usName);
            QVERIFY(QTest::qWaitFor([&] { return bothSecure(pair); }, 2000));
            // In the waiting rows, a second, tagged attempt from the peer gets an ACK2 that is
            // dropped. We stay Negotiating while the peer times out. The count of two includes the
            // ACK2 from the first handshake, since the log was not cleared.
            if (usWaiting) {
                peer.disableEncryption(usName);
                QTRY_COMPARE(us.state(peerName), PeerEncryptionState::Off);
                dropOurAcks();
                timeouts(150, 30000);
                peer.requestEncryption(usName);
                QTRY_COMPARE(pair.wire->sentOfType(usName, QStringLiteral("ACK2")).size(), 2);
                QTRY_COMPARE(peer.state(usName), PeerEncryptionState::Off);
            }
            // With no record of us, the peer's next HELLO2 can only be untagged.
            peer.forgetTrustedIdentity(usName);
            QVERIFY(!peer.hasTrustedIdentity(usName));
        }
        // Rows where we are off expect Off here, including the forgot-key rows in which we were
        // Secure until the peer forgot us.
        if (usWaiting)
            QCOMPARE(us.state(peerName), PeerEncryptionState::Negotiating);
        else
            QTRY_COMPARE(us.state(peerName), PeerEncryptionState::Off);

        pair.wire->setFilter({});
        pair.wire->clearLog();
        QSignalSpy usNotices(&us, &EncryptionManager::securityNotice);
        // Long limits on both sides, so nothing times out during the final handshake.
        timeouts(30000, 30000);
        peer.requestEncryption(usName);
        // The retry is untagged because the peer keeps no record of us.
        QVERIFY(fields(pair.wire->sentOfType(peerName, QStringLiteral("HELLO2")).value(0).text).value(4).isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return bothSecure(pair); }, 5000));
        // After clearLog, exactly one ACK2 from us: the retry is answered once, with no
        // authentication failure, and both sides agree on the key.
        QCOMPARE(pair.wire->sentOfType(usName, QStringLiteral("ACK2")).size(), 1);
        QVERIFY(!notices(usNotices).contains(QStringLiteral("OCENC2 handshake authentication failed.")));
        QCOMPARE(sharedKeyProbe(us, peerName), sharedKeyProbe(peer, usName));
    }

    // A peer that reinstalled has a new key and no trust store: its untagged
    // HELLO2 must reach the user as a changed identity, not as a failure.
    void reinstalledPeerShowsAsChangedIdentity_data()
    {
        QTest::addColumn<bool>("usFirst");
        QTest::addColumn<bool>("usWaiting");
        QTest::newRow("we sort first, we are off") << true << false;
        QTest::newRow("we sort first, we are responding") << true << true;
        QTest::newRow("we sort second, we are off") << false << false;
        QTest::newRow("we sort second, we are responding") << false << true;
    }

    void reinstalledPeerShowsAsChangedIdentity()
    {
        QFETCH(bool, usFirst);
        QFETCH(bool, usWaiting);
        Pair pair = makePair();
        EncryptionManager& us = usFirst ? *pair.a : *pair.b;
        const QString usName = usFirst ? pair.aName : pair.bName;
        const QString peerName = usFirst ? pair.bName : pair.aName;
        // A reference to the owning pointer, so assigning a new manager replaces the peer inside
        // the pair.
        std::unique_ptr<EncryptionManager>& peer = usFirst ? pair.b : pair.a;
        // Our long limit keeps a responding 'us' Negotiating for the rest of the test.
        us.setHandshakeTimeout(30000);

        peer->requestEncryption(usName);
        QVERIFY(QTest::qWaitFor([&] { return bothSecure(pair); }, 2000));
        peer->disableEncryption(usName);
        QTRY_COMPARE(us.state(peerName), PeerEncryptionState::Off);
        // As in the lost-ACK2 flow, our ACK2 is dropped and the peer gives up after 150 ms,
        // leaving us waiting.
        if (usWaiting) {
            pair.wire->setFilter([usName](const EncryptionLoopback::Wire& wire) {
                return !(wire.from == usName && wire.text.startsWith(QStringLiteral("[[OCENC2|ACK2|")));
            });
            peer->setHandshakeTimeout(150);
            peer->requestEncryption(usName);
            QTRY_COMPARE(peer->state(usName), PeerEncryptionState::Off);
            QCOMPARE(us.state(peerName), PeerEncryptionState::Negotiating);
        }
        const QString oldFingerprint = peer->localFingerprint();

        // The reinstall: new identity file, empty trust store.
        QVERIFY(QFile::remove(peer->identityPath()));
        // Removing the whole peers group empties the peer's trust store for its account.
        QSettings().remove(QStringLiteral("encryption/accounts/%1/peers").arg(EncryptionManager::normalized(peerName)));
        // The old loopback points at the manager being replaced, so it is dropped and rebuilt.
        pair.wire.reset();
        peer = makeManager(peerName);
        pair.wire = std::make_unique<EncryptionLoopback>(pair.a.get(), pair.aName, pair.b.get(), pair.bName);
        QVERIFY(!peer->hasTrustedIdentity(usName));
        const QString newFingerprint = peer->localFingerprint();
        QVERIFY(newFingerprint != oldFingerprint);

        QSignalSpy keyChanges(&us, &EncryptionManager::keyChangeDetected);
        QSignalSpy usNotices(&us, &EncryptionManager::securityNotice);
        peer->requestEncryption(usName);
        QVERIFY(fields(pair.wire->sentOfType(peerName, QStringLiteral("HELLO2")).value(0).text).value(4).isEmpty());
        // We trust the old key, and an untagged HELLO2 under a different key puts us in
        // IdentityChanged, with both fingerprints in the signal. We neither answer it nor report
        // an authentication failure.
        QTRY_COMPARE(us.state(peerName), PeerEncryptionState::IdentityChanged);
        QCOMPARE(keyChanges.size(), 1);
        QCOMPARE(keyChanges.at(0).at(1).toString(), oldFingerprint);
        QCOMPARE(keyChanges.at(0).at(2).toString(), newFingerprint);
        QVERIFY(pair.wire->sentOfType(usName, QStringLiteral("ACK2")).isEmpty());
        QVERIFY(!notices(usNotices).contains(QStringLiteral("OCENC2 handshake authentication failed.")));
    }

    // Emptying a record is always announced, so no window keeps showing a
    // handshake that is gone.
    void failedAckTagEndsInOffWithSignal()
    {
        Pair pair = makePair();
        QList<EncryptionLoopback::Wire> held;
        // ACK2 is captured instead of delivered, so its tag, field 4, can be replaced with 32
        // made-up bytes.
        pair.wire->setFilter([&](const EncryptionLoopback::Wire& wire) {
            if (wire.text.startsWith(QStringLiteral("[[OCENC2|ACK2|"))) {
                held.append(wire);
                return false;
            }
            return true;
        });
        pair.a->requestEncryption(pair.bName);
        QTRY_COMPARE(held.size(), 1);
        QStringList ack = fields(held.first().text);
        ack[4] = EncryptionManager::encode(QByteArray(32, 't'));
        QSignalSpy aStates(pair.a.get(), &EncryptionManager::stateChanged);
        pair.wire->deliverNow(pair.bName, pair.aName, QStringLiteral("[[OCENC2|%1]]").arg(ack.join(QLatin1Char('|'))));
        // Alice goes straight to Off with exactly one state signal carrying the responder-failure
        // text.
        QCOMPARE(pair.a->state(pair.bName), PeerEncryptionState::Off);
        QCOMPARE(aStates.size(), 1);
        QCOMPARE(aStates.first().at(1).value<PeerEncryptionState>(), PeerEncryptionState::Off);
        QCOMPARE(aStates.first().at(2).toString(), QStringLiteral("OCENC2 responder authentication failed."));
    }

    void brokenControlMessagesGiveTheirNotices_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("notice");
        const QString key = EncryptionManager::encode(QByteArray(32, 'k'));
        const QString nonce = EncryptionManager::encode(QByteArray(16, 'n'));
        // The notice reports the decoded lengths of static key, ephemeral key and nonce; here the
        // static key is one byte short of 32.
        QTest::newRow("hello short static")
            << QStringLiteral("[[OCENC2|HELLO2|%1|%2|%3|]]").arg(EncryptionManager::encode(QByteArray(31, 'k')), key, nonce)
            << QStringLiteral("OCENC2 HELLO2 malformed (static=31 ephemeral=32 nonce=16)");
        // '@@' does not decode, so the nonce length reads 0.
        QTest::newRow("hello undecodable nonce")
            << QStringLiteral("[[OCENC2|HELLO2|%1|%2|@@|]]").arg(key, key)
            << QStringLiteral("OCENC2 HELLO2 malformed (static=32 ephemeral=32 nonce=0)");
        // An ACK2 or CONFIRM2 with no handshake under way is ignored, with a notice naming the
        // role that is missing.
        QTest::newRow("ack without handshake")
            << QStringLiteral("[[OCENC2|ACK2|%1|%1|%2|%1]]").arg(key, nonce)
            << QStringLiteral("Ignored OCENC2 ACK2 because this client is no longer the active initiator.");
        QTest::newRow("confirm without handshake")
            << QStringLiteral("[[OCENC2|CONFIRM2|%1|%2]]").arg(nonce, key)
            << QStringLiteral("Ignored OCENC2 CONFIRM2 because no matching responder session is active.");
    }

    void brokenControlMessagesGiveTheirNotices()
    {
        QFETCH(QString, text);
        QFETCH(QString, notice);
        Pair pair = makePair();
        QSignalSpy aNotices(pair.a.get(), &EncryptionManager::securityNotice);
        // Every row is consumed, leaves Alice Off and draws no reply.
        const auto result = pair.wire->deliverNow(pair.bName, pair.aName, text);
        QVERIFY(result.consumed);
        QCOMPARE(notices(aNotices), QStringList{notice});
        QCOMPARE(pair.a->state(pair.bName), PeerEncryptionState::Off);
        QVERIFY(pair.wire->sent().isEmpty());
    }

    void ackForAnotherHandshakeIsRejected()
    {
        Pair pair = makePair();
        // With all traffic dropped Alice stays Negotiating. The ACK2 nonce of 16 'x' bytes does
        // not match her attempt, which gives a mismatch notice without ending it.
        pair.wire->setFilter([](const EncryptionLoopback::Wire&) { return false; });
        pair.a->requestEncryption(pair.bName);
        const QString key = EncryptionManager::encode(QByteArray(32, 'k'));
        QSignalSpy aNotices(pair.a.get(), &EncryptionManager::securityNotice);
        pair.wire->deliverNow(pair.bName, pair.aName,
                              QStringLiteral("[[OCENC2|ACK2|%1|%1|%2|%1]]")
                                  .arg(key, EncryptionManager::encode(QByteArray(16, 'x'))));
        QCOMPARE(notices(aNotices), QStringList{QStringLiteral("OCENC2 ACK2 did not match the active handshake.")});
        QCOMPARE(pair.a->state(pair.bName), PeerEncryptionState::Negotiating);
    }

    void offlineRequestSendsNothingButDisableStillResets()
    {
        Pair pair = makePair();
        QVERIFY(establish(pair));
        // Offline, disabling still resets the state locally and sends nothing.
        pair.wire->setOnline(pair.aName, false);
        pair.wire->clearLog();
        pair.a->disableEncryption(pair.bName);
        QCOMPARE(pair.a->state(pair.bName), PeerEncryptionState::Off);
        QVERIFY(pair.wire->sent().isEmpty());
        QSignalSpy aStates(pair.a.get(), &EncryptionManager::stateChanged);
        // A request while offline changes no state and sends nothing.
        pair.a->requestEncryption(pair.bName);
        QVERIFY(aStates.isEmpty());
        QVERIFY(pair.wire->sent().isEmpty());
    }

    void accountChangeResetsEverySession()
    {
        Pair pair = makePair();
        QVERIFY(establish(pair));
        QSignalSpy aStates(pair.a.get(), &EncryptionManager::stateChanged);
        // A different account resets each session, emitting one stateChanged per peer with the
        // normalized peer name as its first argument.
        pair.a->setAccount(pair.aName + QStringLiteral(" other"));
        QCOMPARE(aStates.size(), 1);
        QCOMPARE(aStates.at(0).at(0).toString(), EncryptionManager::normalized(pair.bName));
        QCOMPARE(aStates.at(0).at(2).toString(), QStringLiteral("Encryption session reset."));
        QCOMPARE(pair.a->state(pair.bName), PeerEncryptionState::Off);
        // Same account again: nothing happens.
        aStates.clear();
        // 'Alice N other' and 'Alice NOther' differ only in case and a space, which normalization
        // ignores, as the transcript test also shows.
        pair.a->setAccount(pair.aName + QStringLiteral("Other"));
        QVERIFY(aStates.isEmpty());
    }

    void transcriptDependsOnRoleOrder()
    {
        const QByteArray k1(32, '1'), k2(32, '2'), k3(32, '3'), k4(32, '4'), n(16, 'n');
        // Case and spaces in names do not change the transcript: 'A B' matches 'ab', and 'c'
        // matches 'C'. Swapping the two names, or the first and second key pairs, does change it,
        // and the transcript ends with '|' followed by the nonce in hex.
        const QByteArray t = EncryptionManager::handshakeTranscript(QStringLiteral("A B"), QStringLiteral("c"), k1, k2, k3, k4, n);
        QCOMPARE(t, EncryptionManager::handshakeTranscript(QStringLiteral("ab"), QStringLiteral("C"), k1, k2, k3, k4, n));
        QVERIFY(t != EncryptionManager::handshakeTranscript(QStringLiteral("c"), QStringLiteral("ab"), k1, k2, k3, k4, n));
        QVERIFY(t != EncryptionManager::handshakeTranscript(QStringLiteral("ab"), QStringLiteral("c"), k3, k4, k1, k2, n));
        QVERIFY(t.endsWith('|' + n.toHex()));
    }
};

ORVEL_TEST_MAIN(TestEncryptionHandshake)
#include "tst_encryptionhandshake.moc"
