#pragma once

#include "oscar/aimchatroom.h"

#include <QDateTime>
#include <QStringList>
#include <QUrl>
#include <QWidget>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

// The page of one joined room: messages and join/leave lines, the people
// present, the connection state and a composer. It only asks; the room routing
// sends, leaves, invites and echoes our own messages back through addMessage.
class RoomChatPage : public QWidget
{
    Q_OBJECT

public:
    // How a room line travelled, shown beside the bubble rather than in the
    // text, so a member cannot type their way into looking sealed.
    enum Seal {
        NoSeal,    // plain line in a room without a passphrase
        Sealed,    // opened with the room's passphrase
        NotSealed, // plain line in a Secure Room: anyone in the room, or the server, wrote it in the clear
        Unopened,  // a sealed line that could not be opened
    };
    static constexpr int SealRole = Qt::UserRole + 1; // int, a Seal, on message rows

    // Whether the room is a Secure Room, shown next to the status line.
    enum Security {
        NotSecure,
        Secure,
        PassphraseUnavailable, // the room has a passphrase that could not be read: nothing is sent
    };

    explicit RoomChatPage(const AimChatRoom& room, QWidget* parent = nullptr);

    AimChatRoom room() const { return m_room; }
    // The same room joined again under the record the server gave this time.
    void setRoom(const AimChatRoom& room);
    QStringList participants() const { return m_participants; }

    void setConnected(bool connected, const QString& text);
    // "Rejoin" beside the status while the room's connection is gone.
    void setRejoinOffered(bool offered);
    bool rejoinOffered() const;
    // A message at the given time; a line naming the day goes before the
    // first message of a new day.
    void addMessage(const QString& sender, const QString& text, bool outgoing, Seal seal = NoSeal,
                    const QDateTime& time = QDateTime::currentDateTime());
    void setSecurity(Security security);
    Security security() const { return m_security; }
    void addSystem(const QString& text);
    void setParticipants(const QList<QString>& names);
    void addParticipants(const QList<QString>& names);
    void removeParticipants(const QList<QString>& names);

    // On screen in the active, unminimised window: a line arriving now is read.
    bool isViewed() const;

signals:
    // The page has come into view (see isViewed).
    void viewed(const QString& cookie);
    void backRequested();
    void sendRequested(const QString& cookie, const QString& text);
    void leaveRequested(const QString& cookie);
    void inviteRequested(const QString& cookie);
    void secureRequested(const QString& cookie);
    void rejoinRequested(const QString& cookie);
    // A link in a line was clicked: an http, https or mailto address.
    void linkActivated(const QUrl& url);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void sendComposerText();
    void refreshParticipantsLine();
    void scrollToBottomLater();
    bool containsParticipant(const QString& name) const;

    AimChatRoom m_room;
    QStringList m_participants;
    QLabel* m_title = nullptr;
    QLabel* m_participantsLine = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_securityLine = nullptr;
    Security m_security = NotSecure;
    QDate m_lastMessageDay;
    QListWidget* m_messages = nullptr;
    QPlainTextEdit* m_composer = nullptr;
    QPushButton* m_sendButton = nullptr;
    QPushButton* m_rejoinButton = nullptr;
};
