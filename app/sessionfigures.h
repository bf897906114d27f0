#pragma once

#include <QObject>

// The figures of the session the dashboard, the information page and the tray
// show: buddies listed and online, unread messages and joined rooms. Each
// group reports the figure it owns; `changed` is bound once to the pages.
class SessionFigures : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    int buddyTotal() const { return m_buddyTotal; }
    // BuddyRoster::OnlineUnknown while there is no session to report presence.
    int online() const { return m_online; }
    int unread() const { return m_unread; }
    int rooms() const { return m_rooms; }

    void setBuddies(int total, int online);
    void setUnread(int unread);
    void setRooms(int rooms);

signals:
    // After every report, changed or not: the pages show what was reported last.
    void changed();

private:
    int m_buddyTotal = 0;
    int m_online = 0;
    int m_unread = 0;
    int m_rooms = 0;
};
