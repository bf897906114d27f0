/*
 * Exercises RoomChatPage, a room conversation view. It has a participant line, join and leave rows
 * and message bubbles in a QListWidget, a composer, and buttons whose signals carry the room
 * cookie. init builds a fresh page for one room before each slot and cleanup deletes it, so every
 * test starts with an empty list and no participants. The helpers reach widgets by object name.
 * shownMarkup turns a bubble's document back into simple markup so its content can be compared as
 * a string.
 */
#include "ui/roomchatpage.h"

#include "support/testenvironment.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QtMath>

class TestRoomChatPage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void participantsLine_data();
    void participantsLine();
    void joinAndLeaveLinesNameEveryone();
    void messageRows_data();
    void messageRows();
    void bubblesTakeTheirLongestLineUpToTheLimit();
    void bubbleAddedToAShownPageIsOnScreen_data();
    void bubbleAddedToAShownPageIsOnScreen();
    void returnSendsTrimmedTextOnce_data();
    void returnSendsTrimmedTextOnce();
    void buttonsCarryTheCookie();
    void connectionStateGovernsComposer();
    void daysAreSeparated();

private:
    // The list is looked up on every call rather than cached, because m_page is replaced for each
    // test.
    QListWidget* list() const { return m_page->findChild<QListWidget*>(QStringLiteral("roomMessages")); }
    QPlainTextEdit* composer() const { return m_page->findChild<QPlainTextEdit*>(QStringLiteral("roomComposer")); }
    QString participantsText() const
    {
        return m_page->findChild<QLabel*>(QStringLiteral("roomParticipants"))->text();
    }
    QTextBrowser* bubbleAt(int row) const
    {
        // Rows without an item widget, such as join, leave and date lines, return null. The tests
        // use this to tell text rows from bubbles.
        QWidget* widget = list()->itemWidget(list()->item(row));
        return widget ? widget->findChild<QTextBrowser*>(QStringLiteral("roomBubble")) : nullptr;
    }

    // The bubble as it is shown, written back as markup: text escaped, bold
    // and italic runs as <b> and <i>, line breaks as <br>.
    static QString shownMarkup(const QTextDocument* document)
    {
        QStringList blocks;
        // Each block becomes one line. Inside a fragment, line separators also become <br>, so "a
        // <3" then a break then "b" reads "a &lt;3<br>b". Italic is wrapped first and bold outside
        // it, so bold italic text reads <b><i>…</i></b>.
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            QString line;
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                QString text = fragment.text().toHtmlEscaped().replace(QChar::LineSeparator, QStringLiteral("<br>"));
                if (fragment.charFormat().fontItalic())
                    text = QStringLiteral("<i>%1</i>").arg(text);
                // Any weight at or above Bold counts as bold.
                if (fragment.charFormat().fontWeight() >= QFont::Bold)
                    text = QStringLiteral("<b>%1</b>").arg(text);
                line += text;
            }
            blocks << line;
        }
        return blocks.join(QStringLiteral("<br>"));
    }

    // The test owns the page: init creates it and cleanup deletes it.
    RoomChatPage* m_page = nullptr;
};

void TestRoomChatPage::init()
{
    AimChatRoom room;
    room.name = QStringLiteral("Night Owls");
    room.cookie = QStringLiteral("!aol://2719:10-4-nightowls");
    m_page = new RoomChatPage(room);
    // A fixed page size makes the bubble width limits and on-screen checks repeatable.
    m_page->resize(430, 600);
}

void TestRoomChatPage::cleanup()
{
    delete m_page;
    m_page = nullptr;
}

void TestRoomChatPage::participantsLine_data()
{
    QTest::addColumn<QStringList>("initial");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QString>("line");

    // The count comes first, then the names after a bullet. With no one present there is no bullet
    // and no list. "1 people" shows that the word is not made singular.
    QTest::newRow("three present")
        << QStringList{"Ann", "Bob", "Cy"} << QStringList{} << QStringList{}
        << "3 people • Ann, Bob, Cy";
    // "ANN" matches "Ann" case-insensitively and is dropped, so the earlier spelling is the one
    // kept.
    QTest::newRow("duplicate under other case kept once")
        << QStringList{"Ann", "Bob"} << QStringList{"ANN", "Dee"} << QStringList{}
        << "3 people • Ann, Bob, Dee";
    QTest::newRow("removal ignores case")
        << QStringList{"Ann", "Bob", "Cy"} << QStringList{} << QStringList{"bob", "CY"}
        << "1 people • Ann";
    QTest::newRow("everyone gone")
        << QStringList{"Ann", "Bob"} << QStringList{} << QStringList{"Ann", "Bob"}
        << "0 people";
    // setParticipants itself removes case duplicates and keeps the first spelling.
    QTest::newRow("set replaces and drops case duplicates")
        << QStringList{"Ann", "ann", "Bob"} << QStringList{} << QStringList{}
        << "2 people • Ann, Bob";
}

void TestRoomChatPage::participantsLine()
{
    QFETCH(QStringList, initial);
    QFETCH(QStringList, added);
    QFETCH(QStringList, removed);
    QFETCH(QString, line);

    QCOMPARE(participantsText(), QStringLiteral("0 people"));
    // Setting a different list first proves that the next setParticipants replaces the list rather
    // than appending to it.
    m_page->setParticipants({QStringLiteral("Someone")});
    m_page->setParticipants(initial);
    if (!added.isEmpty())
        m_page->addParticipants(added);
    if (!removed.isEmpty())
        m_page->removeParticipants(removed);
    QCOMPARE(participantsText(), line);
}

void TestRoomChatPage::joinAndLeaveLinesNameEveryone()
{
    m_page->setParticipants({QStringLiteral("Ann"), QStringLiteral("Bob"), QStringLiteral("Cy")});
    m_page->addParticipants({QStringLiteral("ANN")});
    m_page->removeParticipants({QStringLiteral("Bob"), QStringLiteral("Cy")});

    // setParticipants adds no rows. Adding "ANN" still writes a join line, although the
    // participant list keeps the existing "Ann". The two removals share one leave line.
    QCOMPARE(list()->count(), 2);
    QCOMPARE(list()->item(0)->text(), QStringLiteral("ANN joined"));
    QCOMPARE(list()->item(1)->text(), QStringLiteral("Bob, Cy left"));
    QCOMPARE(list()->item(1)->textAlignment(), int(Qt::AlignCenter));
    QCOMPARE(m_page->participants(), QStringList{QStringLiteral("Ann")});
}

void TestRoomChatPage::messageRows_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("outgoing");
    QTest::addColumn<QString>("body");

    // In the expected bodies, the newline becomes <br> and "<" is escaped. The script element and
    // its content disappear while bold survives. Markup in a sender name is escaped, not applied.
    QTest::newRow("plain with less-than")
        << "Ann" << "a <3 b\nnext" << false << "a &lt;3 b<br>next";
    QTest::newRow("script removed")
        << "Bob" << "hi<script>alert(1)</script> <b>there</b>" << true << "hi <b>there</b>";
    QTest::newRow("sender escaped")
        << "<i>x</i>" << "ok" << false << "ok";
}

void TestRoomChatPage::messageRows()
{
    QFETCH(QString, sender);
    QFETCH(QString, text);
    QFETCH(bool, outgoing);
    QFETCH(QString, body);

    m_page->addMessage(sender, text, outgoing);
    QCOMPARE(list()->count(), 1);
    // With NoItemFlags the message rows cannot be selected or focused.
    QCOMPARE(list()->item(0)->flags(), Qt::NoItemFlags);
    QTextBrowser* bubble = bubbleAt(0);
    QVERIFY(bubble);
    const QString html = shownMarkup(bubble->document());
    // A bubble reads sender in bold, then the body, then the time, each separated by a line break.
    QVERIFY2(html.startsWith(QStringLiteral("<b>%1</b><br>%2<br>").arg(sender.toHtmlEscaped(), body)),
             qPrintable(html));
    // The time of day as the locale writes it, whatever its hour style.
    QVERIFY2(html.contains(QRegularExpression(QStringLiteral("<br>[^<]*\\d:\\d\\d[^<]*$"))), qPrintable(html));
    // Bubbles are capped at 320 pixels wide.
    QVERIFY(bubble->maximumWidth() <= 320);
    // The page's font reaches the bubbles and the composer, not only the page.
    QCOMPARE(bubble->font().family(), QStringLiteral("Segoe UI"));
    QCOMPARE(composer()->font().family(), QStringLiteral("Segoe UI"));

    // Outgoing bubbles are pushed right by a stretch in front of them.
    auto* layout = static_cast<QHBoxLayout*>(list()->itemWidget(list()->item(0))->layout());
    QCOMPARE(layout->itemAt(0)->widget() == bubble, !outgoing);
    QCOMPARE(layout->itemAt(1)->widget() == bubble, outgoing);
}

void TestRoomChatPage::bubblesTakeTheirLongestLineUpToTheLimit()
{
    m_page->addMessage(QStringLiteral("Ann"), QStringLiteral("short"), false);
    // Twelve copies of a 28-character phrase make one 336-character line, far wider than the cap,
    // so the text has to wrap.
    m_page->addMessage(QStringLiteral("Bob"), QStringLiteral("many words in one long line ").repeated(12), true);
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page));

    QTextBrowser* shortBubble = bubbleAt(0);
    QTextBrowser* longBubble = bubbleAt(1);
    QVERIFY(shortBubble->width() < 200);
    // The short bubble shrinks to its text while the long one stops exactly at the 320-pixel cap.
    QCOMPARE(longBubble->width(), 320);
    // The bubble and its row leave room for every wrapped line.
    const int needed = qCeil(longBubble->document()->size().height()) + 2 * longBubble->frameWidth();
    QVERIFY(needed > 4 * shortBubble->fontMetrics().lineSpacing());
    QVERIFY(longBubble->height() >= needed);
    // Each row is 12 pixels taller than its bubble.
    QCOMPARE(list()->visualItemRect(list()->item(1)).height(), longBubble->height() + 12);
}

void TestRoomChatPage::bubbleAddedToAShownPageIsOnScreen_data()
{
    QTest::addColumn<bool>("outgoing");
    QTest::newRow("own line") << true;
    QTest::newRow("someone else's") << false;
}

// A line arriving while the page is on screen, after nothing but join lines:
// its bubble shows at once, not only when a later line lays the list out again.
void TestRoomChatPage::bubbleAddedToAShownPageIsOnScreen()
{
    QFETCH(bool, outgoing);
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page));
    m_page->addSystem(QStringLiteral("Ann joined"));
    m_page->addSystem(QStringLiteral("Bob joined"));
    // The short wait lets the two join rows be laid out before the message arrives, which is the
    // case under test.
    QTest::qWait(50);
    m_page->addMessage(QStringLiteral("Ann"), QStringLiteral("Ladders are in the shed"), outgoing);
    QTextBrowser* bubble = bubbleAt(2);
    QVERIFY(bubble);
    // QTRY_VERIFY allows for a deferred layout. The second wait then confirms the bubble does not
    // disappear afterwards.
    QTRY_VERIFY(bubble->isVisible());
    QTest::qWait(50);
    QVERIFY(bubble->isVisible());
    // The bubble's rectangle is mapped into viewport coordinates and must lie wholly inside the
    // visible area.
    const QRect shown = QRect(bubble->mapTo(list()->viewport(), QPoint(0, 0)), bubble->size());
    QVERIFY2(list()->viewport()->rect().contains(shown),
             qPrintable(QStringLiteral("bubble at %1,%2 %3x%4").arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())));
    // Outgoing lines keep to the right edge, others to the left.
    const int viewport = list()->viewport()->width();
    // An outgoing bubble's centre must sit right of the middle of the viewport, and an incoming
    // one's must not.
    QCOMPARE(shown.center().x() > viewport / 2, outgoing);
}

void TestRoomChatPage::returnSendsTrimmedTextOnce_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("sent");

    // Surrounding spaces are trimmed before sending. Empty or whitespace-only text sends nothing.
    QTest::newRow("text") << "  hello  " << QStringList{"hello"};
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("spaces only") << "   " << QStringList{};
}

void TestRoomChatPage::returnSendsTrimmedTextOnce()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, sent);

    QSignalSpy spy(m_page, &RoomChatPage::sendRequested);
    composer()->setPlainText(typed);
    QTest::keyClick(composer(), Qt::Key_Return);

    QCOMPARE(spy.count(), sent.size());
    for (int i = 0; i < sent.size(); ++i) {
        // The first argument is the room cookie and the second is the trimmed text.
        QCOMPARE(spy.at(i).at(0).toString(), QStringLiteral("!aol://2719:10-4-nightowls"));
        QCOMPARE(spy.at(i).at(1).toString(), sent.at(i));
    }
    // Return never becomes a line; after a send the composer is empty.
    QCOMPARE(composer()->toPlainText(), sent.isEmpty() ? typed : QString());

    // Shift+Return inserts a line break and sends nothing.
    composer()->setPlainText(QStringLiteral("a"));
    // The cursor is moved to the end so that the line break lands after "a".
    composer()->moveCursor(QTextCursor::End);
    QTest::keyClick(composer(), Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(spy.count(), sent.size());
    QCOMPARE(composer()->toPlainText(), QStringLiteral("a\n"));
}

void TestRoomChatPage::buttonsCarryTheCookie()
{
    QSignalSpy back(m_page, &RoomChatPage::backRequested);
    QSignalSpy leave(m_page, &RoomChatPage::leaveRequested);
    QSignalSpy invite(m_page, &RoomChatPage::inviteRequested);
    QSignalSpy secure(m_page, &RoomChatPage::secureRequested);
    QSignalSpy send(m_page, &RoomChatPage::sendRequested);

    // Buttons are found by caption. click returns false when no caption matches, so a renamed
    // button fails its QVERIFY.
    const auto buttons = m_page->findChildren<QPushButton*>();
    auto click = [&buttons](const QString& text) {
        for (QPushButton* button : buttons) {
            if (button->text() == text) {
                button->click();
                return true;
            }
        }
        return false;
    };
    QVERIFY(click(QStringLiteral("←")));
    QVERIFY(click(QStringLiteral("Leave")));
    QVERIFY(click(QStringLiteral("Invite")));
    QVERIFY(click(QStringLiteral("◇ Secure")));
    // The Send button sends whatever the composer holds, like Return does.
    composer()->setPlainText(QStringLiteral("via button"));
    QVERIFY(click(QStringLiteral("Send")));

    QCOMPARE(back.count(), 1);
    const QString cookie = QStringLiteral("!aol://2719:10-4-nightowls");
    // value(0) gives an empty list when nothing was emitted, so a missing signal fails the
    // comparison instead of crashing.
    QCOMPARE(leave.value(0).value(0).toString(), cookie);
    QCOMPARE(invite.value(0).value(0).toString(), cookie);
    QCOMPARE(secure.value(0).value(0).toString(), cookie);
    QCOMPARE(send.value(0).value(1).toString(), QStringLiteral("via button"));
}

void TestRoomChatPage::connectionStateGovernsComposer()
{
    auto* status = m_page->findChild<QLabel*>(QStringLiteral("roomStatus"));
    // Before any setConnected call, the status reads as connecting.
    QCOMPARE(status->text(), QStringLiteral("Connecting…"));
    m_page->setConnected(true, QString());
    QCOMPARE(status->text(), QStringLiteral("Connected"));
    QVERIFY(composer()->isEnabled());
    // Going offline disables the composer.
    m_page->setConnected(false, QString());
    QCOMPARE(status->text(), QStringLiteral("Disconnected"));
    QVERIFY(!composer()->isEnabled());
    // A non-empty reason is shown in place of the plain "Disconnected".
    m_page->setConnected(false, QStringLiteral("Room connection lost"));
    QCOMPARE(status->text(), QStringLiteral("Room connection lost"));
}

// A room open across midnight gets a line naming the new day between the
// last message of one day and the first of the next, and only there.
void TestRoomChatPage::daysAreSeparated()
{
    const QDate first(2026, 12, 13);
    const QDate second = first.addDays(1);
    m_page->addMessage(QStringLiteral("Ann"), QStringLiteral("late"), false, RoomChatPage::NoSeal,
                       QDateTime(first, QTime(23, 58)));
    m_page->addMessage(QStringLiteral("Bob"), QStringLiteral("later"), true, RoomChatPage::NoSeal,
                       QDateTime(first, QTime(23, 59)));
    m_page->addMessage(QStringLiteral("Ann"), QStringLiteral("past midnight"), false, RoomChatPage::NoSeal,
                       QDateTime(second, QTime(0, 1)));
    m_page->addMessage(QStringLiteral("Ann"), QStringLiteral("still up"), false, RoomChatPage::NoSeal,
                       QDateTime(second, QTime(0, 2)));
    // Four messages plus one date line make five rows. The date line sits at index 2, between the
    // last message of the first day and the first of the next, and uses the default locale's long
    // date format.
    QCOMPARE(list()->count(), 5);
    QCOMPARE(list()->item(2)->text(), QLocale().toString(second, QLocale::LongFormat));
    for (const int row : {0, 1, 3, 4})
        QVERIFY(bubbleAt(row));
    // The room writes the time as conversations do.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    m_page->addMessage(QStringLiteral("Ann"), QStringLiteral("guten Morgen"), false, RoomChatPage::NoSeal,
                       QDateTime(second, QTime(7, 5, 9)));
    QLocale::setDefault(QLocale::c());
    // The message is on the same day as the previous one, so no date line is added and the new
    // bubble is row 5.
    QVERIFY2(shownMarkup(bubbleAt(5)->document()).endsWith(QStringLiteral("<br>07:05")),
             qPrintable(shownMarkup(bubbleAt(5)->document())));
}

ORVEL_TEST_MAIN(TestRoomChatPage)
#include "tst_roomchatpage.moc"
