#pragma once

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QObject>

#include <functional>

// Enter on a list opens its current row, as a double click does. An item view
// only reports Enter through `activated`, which a double click (or a single
// click on some desktops) also emits, so lists that open on a double click
// listen for the key themselves.
class EnterKey : public QObject
{
public:
    using Handler = std::function<void(const QModelIndex&)>;

    static void onEnter(QAbstractItemView* view, Handler handler)
    {
        view->installEventFilter(new EnterKey(view, std::move(handler)));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter)
            return false;
        auto* view = static_cast<QAbstractItemView*>(watched);
        const QModelIndex current = view->currentIndex();
        if (!current.isValid())
            return false;
        m_handler(current);
        return true;
    }

private:
    EnterKey(QAbstractItemView* view, Handler handler)
        : QObject(view)
        , m_handler(std::move(handler))
    {
    }

    Handler m_handler;
};
