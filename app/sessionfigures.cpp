/*
 * Stores each reported figure and emits changed after every report, even when the value stays the
 * same.
 */
#include "app/sessionfigures.h"

void SessionFigures::setBuddies(int total, int online)
{
    m_buddyTotal = total;
    m_online = online;
    emit changed();
}

void SessionFigures::setUnread(int unread)
{
    m_unread = unread;
    emit changed();
}

void SessionFigures::setRooms(int rooms)
{
    m_rooms = rooms;
    emit changed();
}
