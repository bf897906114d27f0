// With the program's translations installed, the texts that count people say
// "1 person" and keep the source wording for every other count.
#include "app/apptranslations.h"
#include "support/testenvironment.h"
#include "ui/roomchatpage.h"
#include "ui/roomspage.h"

#include <QLabel>
#include <QListWidget>

// Each row builds its own room, chat page and rooms list, so no widget or count carries over from
// one row to the next.
class EnglishPluralsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(AppTranslations::install()); }

    // Each row gives the names in a room, the participants label its chat page should show, and
    // the detail line the rooms list should show for the same count; the empty row checks that
    // zero takes the plural wording.
    void countsOfPeople_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("participants");
        QTest::addColumn<QString>("roomRow");

        QTest::newRow("nobody") << QStringList{} << "0 people" << "Private • 0 people • Joined";
        QTest::newRow("one") << QStringList{"Ann"} << "1 person • Ann" << "Private • 1 person • Joined";
        QTest::newRow("two") << QStringList{"Ann", "Bob"} << "2 people • Ann, Bob" << "Private • 2 people • Joined";
    }

    void countsOfPeople()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, participants);
        QFETCH(QString, roomRow);

        AimChatRoom room;
        room.name = QStringLiteral("Night Owls");
        room.cookie = QStringLiteral("!aol://2719:10-4-nightowls");
        RoomChatPage page(room);
        // The label puts the count first and then the names joined by ", ", so "two" reads "2
        // people • Ann, Bob".
        page.setParticipants(names);
        QCOMPARE(page.findChild<QLabel*>(QStringLiteral("roomParticipants"))->text(), participants);

        RoomsPage rooms;
        // Only the count, names.size(), changes between rows; every other field stays fixed, so
        // the expected rows differ only in their count.
        rooms.upsertRoom(RoomsPage::Room{room.cookie, room.name, QString(), false, true, false, int(names.size()), 0, QString()});
        auto* list = rooms.findChild<QListWidget*>();
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->itemWidget(list->item(0))->findChild<QLabel*>(QStringLiteral("roomDetail"))->text(), roomRow);
    }

    void aFreshRoomPageSaysNobodyIsThere()
    {
        AimChatRoom room;
        room.name = QStringLiteral("Night Owls");
        // This page is never given participants, so its label shows the start-up count of zero.
        const RoomChatPage page(room);
        QCOMPARE(page.findChild<QLabel*>(QStringLiteral("roomParticipants"))->text(), QStringLiteral("0 people"));
    }
};

ORVEL_TEST_MAIN(EnglishPluralsTest)
#include "tst_englishplurals.moc"
