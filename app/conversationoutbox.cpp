/*
 * Tracks one conversation's unsent messages and its recent hand-offs to the server, and keeps each
 * bubble's send state in step with them. Held messages leave in their original order through
 * takeFirst. Handed-over messages are matched later by request id, so a refusal, delay or release
 * reaches the right bubble.
 */
#include "app/conversationoutbox.h"

#include "ui/chatwindow.h"

ConversationOutbox::ConversationOutbox(ChatWindow* window)
    : QObject(window)
    , m_window(window)
{
}

ConversationOutbox* ConversationOutbox::of(ChatWindow* window)
{
    // A null window yields null, so callers may pass find's result unchecked.
    return window ? window->findChild<ConversationOutbox*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void ConversationOutbox::hold(const OutgoingMessage& message)
{
    m_waiting.append(message);
    m_window->setSendState(message.ticket, ChatWindow::Waiting);
}

void ConversationOutbox::cancel(quint64 ticket)
{
    // Only the first matching ticket is removed; an unknown ticket changes nothing.
    for (qsizetype i = 0; i < m_waiting.size(); ++i) {
        if (m_waiting.at(i).ticket == ticket) {
            m_waiting.removeAt(i);
            m_window->setSendState(ticket, ChatWindow::NotSent);
            return;
        }
    }
}

void ConversationOutbox::giveUp()
{
    // The list is emptied before any bubble changes, and then each held message becomes NotSent.
    const QList<OutgoingMessage> waiting = std::exchange(m_waiting, {});
    for (const OutgoingMessage& message : waiting)
        m_window->setSendState(message.ticket, ChatWindow::NotSent);
}

void ConversationOutbox::handedOver(quint32 requestId, quint64 ticket)
{
    m_inFlight.append({requestId, ticket});
    // Past 256 entries the oldest are dropped, and a later refusal for a dropped id finds nothing.
    while (m_inFlight.size() > InFlightLimit)
        m_inFlight.removeFirst();
}

void ConversationOutbox::refused(quint32 requestId)
{
    // takeAt removes the entry, so a repeated refusal for the same id is ignored.
    if (const qsizetype index = indexInFlight(requestId); index >= 0)
        m_window->setSendState(m_inFlight.takeAt(index).ticket, ChatWindow::NotSent);
}

qsizetype ConversationOutbox::indexInFlight(quint32 requestId) const
{
    for (qsizetype i = 0; i < m_inFlight.size(); ++i) {
        if (m_inFlight.at(i).requestId == requestId)
            return i;
    }
    return -1;
}

quint64 ConversationOutbox::ticketInFlight(quint32 requestId) const
{
    const qsizetype index = indexInFlight(requestId);
    // A ticket of 0 doubles as not found.
    return index >= 0 ? m_inFlight.at(index).ticket : 0;
}

void ConversationOutbox::delayed(quint32 requestId)
{
    const quint64 ticket = ticketInFlight(requestId);
    // Only a Sent bubble turns Slow, so a NotSent or receipted bubble keeps its state.
    if (ticket != 0 && m_window->sendState(ticket) == ChatWindow::Sent)
        m_window->setSendState(ticket, ChatWindow::Slow);
}

void ConversationOutbox::released(quint32 requestId)
{
    const quint64 ticket = ticketInFlight(requestId);
    if (ticket != 0 && m_window->sendState(ticket) == ChatWindow::Slow)
        m_window->setSendState(ticket, ChatWindow::Sent);
}
