/*
 * Drives MessageTracker directly, with no client or server: ids of sent requests map to their
 * peers, held messages are announced and then released or abandoned, typing states are compared
 * per peer, and a pending warning is matched to its reply or refusal.
 */
#include "oscar/messagetracker.h"
#include "support/testenvironment.h"

#include <QtTest>

// What the session remembers of the messages it sent, on its own.
class MessageTrackerTest : public QObject
{
    Q_OBJECT

private slots:
    void answersFindTheirPeerOnceAndTheOldestAreForgotten()
    {
        MessageTracker tracker;
        // Since answered(Limit + 1) must name peer65, these checks hold only with a limit of 64;
        // the 65th entry pushes out the oldest.
        for (quint32 id = 1; id <= RequestNames::Limit + 1; ++id)
            tracker.sent(id, QStringLiteral("peer%1").arg(id));
        QCOMPARE(tracker.answered(1), QString()); // pushed out by the newest
        QCOMPARE(tracker.answered(2), QStringLiteral("peer2"));
        QCOMPARE(tracker.answered(2), QString()); // an answer is taken once
        QCOMPARE(tracker.answered(RequestNames::Limit + 1), QStringLiteral("peer65"));
        tracker.clear();
        QCOMPARE(tracker.answered(3), QString());
    }

    void heldMessagesAreAnnouncedOnceAndAbandonedInOrder()
    {
        MessageTracker tracker;
        for (quint32 id : {7u, 3u, 5u}) {
            tracker.sent(id, QStringLiteral("bob"));
            // The last field is false only for id 5, which matches the userMessage check on the
            // abandoned entry for 5 below.
            tracker.hold(id, {QStringLiteral("bob"), QByteArray(8, char(id)), false, id != 5});
        }
        QString peer;
        QVERIFY(tracker.announce(3, &peer));
        QCOMPARE(peer, QStringLiteral("bob"));
        QVERIFY(!tracker.announce(3, &peer));
        QVERIFY(!tracker.announce(99, &peer));

        const std::optional<MessageTracker::Held> released = tracker.release(3);
        QVERIFY(released && released->announced);
        QVERIFY(!tracker.release(3));

        // Ids 7 and 5 were never released and come back sorted by id, not in the order they were
        // held.
        const auto abandoned = tracker.abandonHeld();
        QCOMPARE(abandoned.size(), 2);
        QCOMPARE(abandoned.at(0).first, 5u);
        QCOMPARE(abandoned.at(1).first, 7u);
        QVERIFY(!abandoned.at(0).second.userMessage);
        // An abandoned message never reached the server: no answer will name it.
        QCOMPARE(tracker.answered(7), QString());
        QCOMPARE(tracker.answered(3), QStringLiteral("bob"));
    }

    void typingIsSentOnlyWhenItChanges()
    {
        MessageTracker tracker;
        QVERIFY(tracker.typingChanged(QStringLiteral("bob"), 2));
        QVERIFY(!tracker.typingChanged(QStringLiteral("bob"), 2));
        QVERIFY(tracker.typingChanged(QStringLiteral("ann"), 2));
        QVERIFY(tracker.typingChanged(QStringLiteral("bob"), 0));
        tracker.clear();
        // After clear the tracker knows no earlier state, so even a first status of 0 counts as a
        // change.
        QVERIFY(tracker.typingChanged(QStringLiteral("bob"), 0));
    }

    void warningErrorsMatchOnlyTheirRequest()
    {
        MessageTracker tracker;
        tracker.warningSent(4, QStringLiteral("pest"));
        QCOMPARE(tracker.warningRefused(5), QString());
        QCOMPARE(tracker.warningRefused(4), QStringLiteral("pest"));
        QCOMPARE(tracker.warningRefused(4), QString());
        tracker.warningSent(6, QStringLiteral("pest"));
        // A reply names the pending warning and closes it, so a later refusal with that id matches
        // nothing.
        QCOMPARE(tracker.warningAnswered(), QStringLiteral("pest"));
        QCOMPARE(tracker.warningRefused(6), QString());
    }
};

ORVEL_TEST_MAIN(MessageTrackerTest)
#include "tst_messagetracker.moc"
