/*
 * Sets up a chat-room scene. The app signs in as its own account, a peer named Bob signs on, and
 * Bob gets a ChatRoomClient with spies on room messages and invites; `m_ready` stays false if
 * either sign-on fails. Join helpers act through the rooms page signal or Bob's client and wait
 * until the fake server lists the member, then return the room cookie or an empty string. The
 * remaining helpers read the room page, rooms page and dashboard widgets by object name or label
 * text.
 */
#include "support/roomscene.h"

#include "oscar/oscarclient.h"
#include "support/fakeoscarchat.h"
#include "ui/dashboardpage.h"
#include "ui/mainwindow.h"
#include "ui/roomchatpage.h"
#include "ui/roomspage.h"

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

RoomScene::RoomScene()
{
    serverRooms = FakeOscarChatRooms::of(app.server);
    app.start();
    if (!app.signIn())
        return;
    AppGraphFixture::Peer* bob = app.signOnPeer(Bob);
    if (!bob)
        return;
    bobClient = bob->client.get();
    bobRooms = std::make_unique<ChatRoomClient>(bobClient);
    bobMessages = std::make_unique<QSignalSpy>(bobRooms.get(), &ChatRoomClient::roomMessage);
    bobInvites = std::make_unique<QSignalSpy>(bobClient, &OscarClient::chatInviteReceived);
    m_ready = true;
}

QString RoomScene::aliceJoins(const QString& name, bool publicRoom)
{
    const QString account = app.screenName;
    // The cookies open before the join, so the new page's cookie can be found by difference.
    const QList<QString> before = app.state.roomPages.cookies();
    // Emitting the page's signal joins as the UI would, without clicking through the dialog.
    emit app.graph->mainWindow->roomsPage->joinRoomRequested(name, publicRoom);
    QString cookie;
    const bool joined = QTest::qWaitFor(
        [&] {
            for (const QString& key : app.state.roomPages.cookies())
                if (!before.contains(key))
                    cookie = key;
            // A new page alone is not enough; the server must also list the account as a member of
            // that room.
            return !cookie.isEmpty() && serverRooms->member(cookie, account);
        },
        TimeoutMs);
    return joined ? cookie : QString();
}

QString RoomScene::bobJoins(const QString& name, bool publicRoom)
{
    QSignalSpy joined(bobRooms.get(), &ChatRoomClient::roomJoined);
    if (!bobRooms->join(name, publicRoom) || !joined.wait(TimeoutMs))
        return {};
    // The cookie is taken from the first roomJoined emission after the join request.
    const QString cookie = joined.first().at(0).value<AimChatRoom>().cookie;
    // This also waits for the server's side, so both joins agree before a test sends anything.
    if (!QTest::qWaitFor([&] { return serverRooms->member(cookie, Bob) != nullptr; }, TimeoutMs))
        return {};
    return cookie;
}

QString RoomScene::bothJoin(const QString& name)
{
    const QString cookie = aliceJoins(name);
    // Both must land in the same room; a different cookie counts as failure.
    if (cookie.isEmpty() || bobJoins(name) != cookie)
        return {};
    return cookie;
}

RoomChatPage* RoomScene::page(const QString& cookie) const
{
    return app.state.roomPages.find(cookie);
}

void RoomScene::sendFromPage(RoomChatPage* page, const QString& text)
{
    page->findChild<QPlainTextEdit*>(QStringLiteral("roomComposer"))->setPlainText(text);
    // Every button whose text is "Send" gets clicked.
    for (QPushButton* button : page->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Send"))
            button->click();
}

QStringList RoomScene::lines(RoomChatPage* page)
{
    QStringList result;
    if (!page)
        return result;
    auto* list = page->findChild<QListWidget*>(QStringLiteral("roomMessages"));
    if (!list)
        return result;
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        QWidget* widget = list->itemWidget(item);
        auto* bubble = widget ? widget->findChild<QTextBrowser*>(QStringLiteral("roomBubble")) : nullptr;
        // Rows without a bubble widget are reported by their item text.
        if (!bubble) {
            result << item->text();
            continue;
        }
        // Sender, text and time, one to a line.
        QStringList parts = bubble->document()->toPlainText().replace(QChar::LineSeparator, QLatin1Char('\n')).split(QLatin1Char('\n'));
        // The bubble holds the sender first and the time last, and rows with fewer than three
        // lines are dropped. For example, "Bob\nhi\n12:00" becomes "Bob: hi", or "Bob [x]: hi"
        // when a seal label reads "x".
        if (parts.size() >= 3) {
            QString sender = parts.takeFirst();
            parts.removeLast();
            // The seal mark drawn beside the bubble, never part of its text.
            if (auto* seal = widget->findChild<QLabel*>(QStringLiteral("roomSeal")))
                sender += QStringLiteral(" [%1]").arg(seal->text());
            result << sender + QStringLiteral(": ") + parts.join(QLatin1Char('\n'));
        }
    }
    return result;
}

QString RoomScene::lastLine(RoomChatPage* page)
{
    const QStringList all = lines(page);
    return all.isEmpty() ? QString() : all.last();
}

QStringList RoomScene::bobReceived() const
{
    QStringList texts;
    // Argument 2 of roomMessage holds the text.
    for (const QList<QVariant>& message : *bobMessages)
        texts << message.at(2).toString();
    return texts;
}

QString RoomScene::roomsStatus() const
{
    auto* status = app.graph->mainWindow->roomsPage->findChild<QLabel*>(QStringLiteral("status"));
    // A hidden status label reads as empty.
    return status && !status->isHidden() ? status->text() : QString();
}

QString RoomScene::dashboardRooms() const
{
    // Finds the label reading "Rooms" and returns the first other label under the same parent;
    // returns empty when there is none.
    for (QLabel* heading : app.graph->mainWindow->dashboardPage->findChildren<QLabel*>()) {
        if (heading->text() != QStringLiteral("Rooms"))
            continue;
        for (QLabel* value : heading->parentWidget()->findChildren<QLabel*>())
            if (value != heading)
                return value->text();
    }
    return {};
}
