#pragma once

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>

class RoomChatPage;

// The page of every joined room, and of rooms whose connection was lost, by
// the room cookie as received. The room routing makes and closes the pages
// (children of the main window); this keeps guarded pointers to them, so a
// closed page is never found.
class RoomPages
{
public:
    RoomChatPage* find(const QString& cookie) const;
    bool contains(const QString& cookie) const { return m_pages.contains(cookie); }
    void insert(const QString& cookie, RoomChatPage* page);
    void remove(const QString& cookie) { m_pages.remove(cookie); }
    // Every live page, in cookie order.
    QList<RoomChatPage*> pages() const;
    QStringList cookies() const { return m_pages.keys(); }
    int size() const { return int(m_pages.size()); }
    bool isEmpty() const { return m_pages.isEmpty(); }
    // Forgets every page; closing them is the room routing's.
    void clear() { m_pages.clear(); }

private:
    QMap<QString, QPointer<RoomChatPage>> m_pages;
};
