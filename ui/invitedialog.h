#pragma once

#include <QDialog>
#include <QList>

class QLineEdit;
class QListWidget;
class QPushButton;

// Whom to invite to a room: a buddy picked from the list, online buddies
// first, or any screen name typed in.
class InviteDialog : public QDialog
{
    Q_OBJECT
public:
    struct Candidate
    {
        QString screenName;
        QString alias;
        bool online = false;
    };

    InviteDialog(const QString& roomName, QList<Candidate> candidates, QWidget* parent = nullptr);

    // Trimmed; empty while nobody is chosen.
    QString screenName() const;

    QListWidget* buddyList() const { return m_buddies; }
    QLineEdit* nameField() const { return m_name; }
    QPushButton* okButton() const { return m_ok; }

private:
    QListWidget* m_buddies = nullptr;
    QLineEdit* m_name = nullptr;
    QPushButton* m_ok = nullptr;
};
