#pragma once

#include "app/buddypictures.h"
#include "app/buddyroster.h"
#include "app/conversationwindows.h"
#include "app/roompages.h"
#include "app/sessionfigures.h"
#include "oscar/oscartypes.h"
#include "oscar/peerkey.h"
#include "ui/chatswindow.h"
#include "ui/preferences.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>

class ChatWindow;
class ProfilePage;
class RoomChatPage;

// What the routing handlers share for the whole run. Maps keyed by peer use
// the peer key (lower case, every space removed, not trimmed).
struct RoutingState
{
    // A sign-in was requested and neither `connected` nor a failure ended it.
    bool signInPending = false;
    // The rooms' pages.
    RoomPages roomPages;
    // The buddy list and the presence of this session.
    BuddyRoster roster;
    // The account's conversation windows and Chats rows.
    ConversationWindows conversations;
    // What the dashboard, the information page and the tray show of the session.
    // Held apart so the state can be replaced whole (a restart in tests).
    std::unique_ptr<SessionFigures> figures = std::make_unique<SessionFigures>();
    QPointer<ProfilePage> profilePage;

    // Session. The account (peer key) signed on last.
    QString account;
    // The user signed in and has not signed out: the main window belongs to
    // this session, so a later `connected` is a reconnect and failures go to
    // the connection indicators rather than the login window.
    bool signedIn = false;
    // The last error of the session, shown when it ends for good.
    QString lastSessionError;
    // The end of the session has been shown and announced; a new attempt
    // or sign-on clears it.
    bool sessionEndShown = false;
    // Peers (by peer key) with a changed-identity question on screen: one
    // question per peer, however often the key is presented meanwhile.
    QSet<QString> keyChangeQuestions;

    // Peers (by peer key) with a question open on screen (a file offer, a
    // room invitation): a peer gets one at a time, or it could bury the user
    // under modal boxes.
    QSet<QString> openQuestions;

    // The buddy icons asked for and received for the account.
    BuddyPictures pictures;

    // The settings page's switches, followed as they change.
    Preferences preferences;
};

// The one question a peer may have open among `questions`, held for as long
// as this lives. Not granted while another one of the same peer is open: the
// caller then answers for the user (declines) without asking.
class PeerQuestion
{
    Q_DISABLE_COPY(PeerQuestion)

public:
    PeerQuestion(QSet<QString>& questions, const QString& peer)
        : m_questions(questions)
        , m_key(PeerKey::of(peer))
        , m_granted(!questions.contains(m_key))
    {
        if (m_granted)
            m_questions.insert(m_key);
    }
    ~PeerQuestion()
    {
        if (m_granted)
            m_questions.remove(m_key);
    }
    bool granted() const { return m_granted; }

private:
    QSet<QString>& m_questions;
    QString m_key;
    bool m_granted;
};
