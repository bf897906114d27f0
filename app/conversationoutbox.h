#pragma once

#include <QList>
#include <QObject>
#include <QString>

class ChatWindow;

// An outgoing message as the conversation window asked for it.
struct OutgoingMessage
{
    quint64 ticket = 0; // the window's name for the message's row
    QString plainText;
    QString htmlText; // empty for a plain message
};

// The messages of one conversation that have not surely reached the server:
// those waiting for the session to come back, in the order they were written,
// and the last ones handed to the server, which it may still refuse. It is
// its window's child, so it lives exactly as long as the conversation, and
// it keeps the window's bubbles in step with what it holds.
class ConversationOutbox : public QObject
{
    Q_OBJECT

public:
    explicit ConversationOutbox(ChatWindow* window);

    // The outbox of a window, created with it.
    static ConversationOutbox* of(ChatWindow* window);

    // Holds a message until the session is back; its bubble says it waits.
    void hold(const OutgoingMessage& message);
    bool isEmpty() const { return m_waiting.isEmpty(); }
    qsizetype waitingCount() const { return m_waiting.size(); }
    // The oldest waiting message, taken out; the caller settles its bubble.
    OutgoingMessage takeFirst() { return m_waiting.takeFirst(); }
    // A message the user gave up, or all of them when the session ended for
    // good: their bubbles say "Not sent", and the user may retry them.
    void cancel(quint64 ticket);
    void giveUp();

    // A message handed to the server under this request id; the server may
    // still refuse it (an offline recipient), which makes it not sent.
    void handedOver(quint32 requestId, quint64 ticket);
    void refused(quint32 requestId);
    // A handed-over message the server's rate limit holds back, and its
    // going out after all.
    void delayed(quint32 requestId);
    void released(quint32 requestId);

private:
    // Where a message in flight is kept, or -1; its ticket, or 0.
    qsizetype indexInFlight(quint32 requestId) const;
    quint64 ticketInFlight(quint32 requestId) const;

    struct InFlight
    {
        quint32 requestId = 0;
        quint64 ticket = 0;
    };
    // A refusal arrives within moments of the message going out, but a burst
    // held back by the server's rate limit can go out long after it was
    // handed over, so room for a long paste.
    static constexpr qsizetype InFlightLimit = 256;

    ChatWindow* m_window;
    QList<OutgoingMessage> m_waiting;
    QList<InFlight> m_inFlight;
};
