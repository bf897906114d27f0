// The buddy icons the routing keeps: a picture is taken only when this
// account asked for it, each icon is asked for once, and another account
// starts from none.
#include "app/buddypictures.h"
#include "support/testenvironment.h"

#include <QBuffer>
#include <QImage>
#include <QTest>

namespace {

BuddyIconRef icon(const QByteArray& hash)
{
    BuddyIconRef ref;
    ref.type = 1;
    ref.hash = hash;
    return ref;
}

QByteArray png(const QColor& colour)
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class TestBuddyPictures : public QObject
{
    Q_OBJECT

private slots:
    void asksOncePerIcon_data()
    {
        QTest::addColumn<QList<BuddyIconRef>>("announced");
        QTest::addColumn<QList<bool>>("asked");

        const BuddyIconRef first = icon("\x01\x02\x03");
        const BuddyIconRef second = icon("\x09\x08");
        BuddyIconRef noHash;
        noHash.type = 1;
        BuddyIconRef otherType = icon("\x01\x02\x03");
        otherType.type = 2;

        QTest::newRow("repeated with every presence report")
            << QList<BuddyIconRef>{first, first, first} << QList<bool>{true, false, false};
        QTest::newRow("a new icon is asked for again")
            << QList<BuddyIconRef>{first, second, first} << QList<bool>{true, true, true};
        QTest::newRow("nothing to ask for") << QList<BuddyIconRef>{noHash, otherType} << QList<bool>{false, false};
    }

    void asksOncePerIcon()
    {
        QFETCH(QList<BuddyIconRef>, announced);
        QFETCH(QList<bool>, asked);
        BuddyPictures pictures;
        pictures.useAccount(QStringLiteral("alice"));
        for (qsizetype i = 0; i < announced.size(); ++i)
            QCOMPARE(pictures.shouldAsk(i % 2 ? QStringLiteral("Bob Test") : QStringLiteral("bobtest"), announced[i]),
                     asked[i]);
    }

    void takesOnlyPicturesAskedFor()
    {
        BuddyPictures pictures;
        pictures.useAccount(QStringLiteral("alice"));
        QVERIFY(pictures.shouldAsk(QStringLiteral("bobtest"), icon("\x01")));

        // Nobody asked for carol's: the server does not choose our pictures.
        QVERIFY(pictures.take(QStringLiteral("carol"), png(Qt::red)).isNull());
        QVERIFY(pictures.picture(QStringLiteral("carol")).isNull());
        // Bytes that are not a picture we accept change nothing.
        QVERIFY(pictures.take(QStringLiteral("bobtest"), QByteArrayLiteral("<svg/>")).isNull());
        QVERIFY(pictures.picture(QStringLiteral("bobtest")).isNull());

        const QImage taken = pictures.take(QStringLiteral("Bob Test"), png(Qt::blue));
        QVERIFY(!taken.isNull());
        QCOMPARE(pictures.picture(QStringLiteral("BOBTEST")), taken);
    }

    void anotherAccountStartsFromNone()
    {
        BuddyPictures pictures;
        QVERIFY(pictures.useAccount(QStringLiteral("alice")));
        QVERIFY(pictures.shouldAsk(QStringLiteral("bobtest"), icon("\x01")));
        QVERIFY(!pictures.take(QStringLiteral("bobtest"), png(Qt::blue)).isNull());

        // A reconnect of the same account keeps what it has.
        QVERIFY(!pictures.useAccount(QStringLiteral("Alice")));
        QVERIFY(!pictures.picture(QStringLiteral("bobtest")).isNull());
        QVERIFY(!pictures.shouldAsk(QStringLiteral("bobtest"), icon("\x01")));

        QVERIFY(pictures.useAccount(QStringLiteral("carol")));
        QVERIFY(pictures.picture(QStringLiteral("bobtest")).isNull());
        // The old account's request does not let a picture in.
        QVERIFY(pictures.take(QStringLiteral("bobtest"), png(Qt::blue)).isNull());
        QVERIFY(pictures.shouldAsk(QStringLiteral("bobtest"), icon("\x01")));
    }
};

ORVEL_TEST_MAIN(TestBuddyPictures)
#include "tst_buddypictures.moc"
