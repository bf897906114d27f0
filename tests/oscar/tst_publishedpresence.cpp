/*
 * Tests PublishedPresence, which remembers the profile, away message, idle time and buddy icon set
 * for an account and hands them back as SNAC requests when that account signs on again. Each
 * setter returns the requests to send at once, and republish(now) returns the whole set with the
 * idle time moved on by the time since it was set. Calling useAccount with another name starts
 * from an empty state. A blank away message counts as available and leaves nothing to republish.
 */
#include "oscar/oscarcodec.h"
#include "oscar/publishedpresence.h"
#include "support/testenvironment.h"

#include <QtTest>

namespace {

// Turns a batch into its SNAC labels in order, so a whole batch can be compared as one list.
QStringList snacs(const PublishedPresence::Requests& requests)
{
    QStringList names;
    for (const PublishedPresence::Request& request : requests)
        names << snacLabel(request.snac);
    return names;
}

// The idle seconds of a set-idle request.
quint32 idleSeconds(const PublishedPresence::Request& request)
{
    // Reads the first 32-bit field of the request's payload.
    return OscarReader(request.data).u32();
}

} // namespace

// What the user published, kept for the next sign-on of the same account.
class PublishedPresenceTest : public QObject
{
    Q_OBJECT

private slots:
    void signOnRepublishesWhatWasSetWithIdleTimeRunningOn()
    {
        PublishedPresence published;
        published.useAccount(QStringLiteral("aliceexample"));
        // Nothing has been set yet, so a sign-on has nothing to send.
        QVERIFY(published.republish(0).isEmpty());

        published.setProfile(QStringLiteral("<b>Hi</b>"));
        published.setAway(QStringLiteral("at lunch"));
        // The second argument is the time in ms when idleness was set; republish later counts
        // forward from it.
        QCOMPARE(snacs(published.setIdleMinutes(5, 1'000'000)), QStringList{"service: set idle time"});
        BuddyIconRef unusable;
        // A default reference is passed before the real one; only the last request is checked for
        // the real hash.
        published.setIcon(unusable);
        BuddyIconRef icon;
        icon.type = 1;
        icon.hash = QByteArray(16, 'h');
        published.setIcon(icon);

        // Ten minutes later the server hears of fifteen idle minutes.
        const PublishedPresence::Requests again = published.republish(1'000'000 + 600'000);
        // The order is profile, away message, status, idle time, then status again with the icon.
        QCOMPARE(snacs(again), (QStringList{"locate: set profile or away message", "locate: set profile or away message",
                                            "service: set status", "service: set idle time", "service: set status"}));
        // Five minutes at 1,000,000 ms plus 600,000 ms (ten minutes) gives 15 × 60 = 900 seconds.
        QCOMPARE(idleSeconds(again.at(3)), 15u * 60);
        QVERIFY(again.at(0).data.contains("<b>Hi</b>"));
        QVERIFY(again.at(1).data.contains("at lunch"));
        QVERIFY(again.at(4).data.contains(icon.hash));

        // The same account keeps it; another starts from nothing.
        published.useAccount(QStringLiteral("aliceexample"));
        QCOMPARE(published.awayMessage(), QStringLiteral("at lunch"));
        // Switching to an account other than the one that set everything leaves nothing to send
        // and no profile.
        published.useAccount(QStringLiteral("bobtest"));
        QVERIFY(published.republish(2'000'000).isEmpty());
        QVERIFY(!published.hasProfile());
    }

    // Rows for a null string and for whitespace only.
    void blankAwayMessageMeansAvailable_data()
    {
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks") << QStringLiteral("  \n ");
    }

    void blankAwayMessageMeansAvailable()
    {
        QFETCH(QString, message);
        PublishedPresence published;
        // The user is away first, so the blank message is a change back to available.
        published.setAway(QStringLiteral("away"));
        const PublishedPresence::Requests requests = published.setAway(message);
        // Both requests go out empty, which servers read as available.
        QCOMPARE(requests.size(), 2);
        // value() also returns an empty array for a missing key, so this passes whether TLV 0x0004
        // is empty or absent.
        QCOMPARE(OscarWire::parseTlvs(requests.at(0).data).value(0x0004), QByteArray());
        QCOMPARE(OscarWire::parseTlvs(requests.at(1).data).value(0x0004), QByteArray());
        QCOMPARE(published.awayMessage(), QString());
        QVERIFY(published.republish(0).isEmpty());
    }
};

ORVEL_TEST_MAIN(PublishedPresenceTest)
#include "tst_publishedpresence.moc"
