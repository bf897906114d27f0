// Conversation window and room page with sample conversations.
#include "screenshots.h"

#include "app/appidentity.h"
#include "storage/chathistory.h"
#include "ui/chatwindow.h"
#include "ui/roomchatpage.h"

#include <QDateTime>
#include <QPlainTextEdit>
#include <QToolButton>

namespace {

// Times fall on the current date so the sample conversation shows as today's whenever the shot is
// taken; today(18, 2) is 18:02 today.
QDateTime today(int hour, int minute)
{
    return QDateTime(QDate::currentDate(), QTime(hour, minute));
}

// The sample mixes plain text, a link, inline HTML, a line starting with ↪ that quotes an earlier
// message, and multi-line text, with the second argument alternating, so one shot shows how each
// kind is drawn.
void fillConversation(ChatWindow& window)
{
    window.appendMessage(QStringLiteral("Hey! Are you still coming to the rehearsal tonight?"), false, today(18, 2), false);
    window.appendMessage(QStringLiteral("Yes — running a bit late, maybe 7:30"), true, today(18, 4), false);
    window.appendMessage(QStringLiteral("No problem. I put the set list here: https://example.org/setlist"), false,
                         today(18, 5), false);
    window.appendMessage(QStringLiteral("<b>Perfect</b>, thanks! I'll bring the <i>new</i> cables."), true, today(18, 6),
                         false);
    window.appendMessage(QStringLiteral("↪ I put the set list here: https://example.org/setlist\n"
                                        "Can we swap songs 3 and 4?"),
                         true, today(18, 9), false);
    window.appendMessage(QStringLiteral("Sure, works for me.\nSee you soon!"), false, today(18, 11), false);
}

void renderChat(const QString& out)
{
    AppIdentity::apply();
    ChatWindow window(QStringLiteral("Jane Doe"));
    window.setLocalScreenName(QStringLiteral("MikeRivers"));
    // This shot passes the flags as true, false with a positive text; the composing shot passes
    // false, true with a warning text, so the two shots show both states.
    window.setEncryptionState(QStringLiteral("Encryption: On • OCENC2 • verified"), true, false);
    fillConversation(window);
    window.setSendStatus(QStringLiteral("Server received"));
    Screenshot::save(&window, out, QStringLiteral("chat-window"));
}

void renderChatComposing(const QString& out)
{
    AppIdentity::apply();
    ChatWindow window(QStringLiteral("Jane Doe"));
    window.setLocalScreenName(QStringLiteral("MikeRivers"));
    fillConversation(window);
    window.setTypingStatus(2);
    window.setEncryptionState(QStringLiteral("Identity key changed — verify before trusting"), false, true);
    // Every format button except the one labelled "I" is checked, so the shot shows checked and
    // unchecked buttons side by side.
    for (QToolButton* button : window.findChildren<QToolButton*>(QStringLiteral("formatButton"))) {
        if (button->text() != QLatin1String("I"))
            button->setChecked(true);
    }
    window.toggleSearch();
    // The composer is looked up by its object name "composerEdit", so the shots depend on
    // ChatWindow keeping that name.
    window.findChild<QPlainTextEdit*>(QStringLiteral("composerEdit"))->setPlainText(QStringLiteral("On my way!"));
    Screenshot::save(&window, out, QStringLiteral("chat-window-composing"));
    // The draft the composer wrote stays out of later shots.
    window.findChild<QPlainTextEdit*>(QStringLiteral("composerEdit"))->clear();
}

void renderRoom(const QString& out)
{
    AimChatRoom room;
    room.name = QStringLiteral("Night Owls");
    room.cookie = QStringLiteral("!aol://2719:10-4-nightowls");
    RoomChatPage page(room);
    // Sized explicitly because the page is rendered on its own, not inside a window that would lay
    // it out.
    page.resize(430, 650);
    page.setConnected(true, QString());
    page.setParticipants({QStringLiteral("MikeRivers"), QStringLiteral("Jane Doe"), QStringLiteral("sam_k")});
    page.addMessage(QStringLiteral("Jane Doe"), QStringLiteral("Anyone up for a late movie?"), false);
    page.addMessage(QStringLiteral("sam_k"), QStringLiteral("<i>Always</i>. Which one?"), false);
    // A participant joins between messages and sam_k leaves after speaking, so the shot shows
    // membership changes mixed in with the conversation.
    page.addParticipants({QStringLiteral("RubyT")});
    // The only message flagged true is the one from MikeRivers.
    page.addMessage(QStringLiteral("MikeRivers"), QStringLiteral("The 10 pm show at the Rialto?\nI can get tickets."), true);
    page.addMessage(QStringLiteral("RubyT"), QStringLiteral("count me in <3"), false);
    page.addMessage(QStringLiteral("Jane Doe"),
                    QStringLiteral("Great, then let's meet at the corner café at 9:30 so we have time for popcorn "
                                   "and still get decent seats. Reviews say it is <b>really</b> good."),
                    false);
    page.removeParticipants({QStringLiteral("sam_k")});
    Screenshot::save(&page, out, QStringLiteral("room-chat-page"));
}

// Each registration runs before main and appends to the registry, so within this file the shots
// render in this order; the language fixes no order between files.
const Screenshot::Registration chatShot(QStringLiteral("chat-window"), renderChat);
const Screenshot::Registration composingShot(QStringLiteral("chat-window-composing"), renderChatComposing);
const Screenshot::Registration roomShot(QStringLiteral("room-chat-page"), renderRoom);

} // namespace
