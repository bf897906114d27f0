#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class QRadioButton;

// Asks for a room name and whether it is a private room (created on demand) or
// an operator-created public one.
class JoinRoomDialog : public QDialog
{
    Q_OBJECT
public:
    explicit JoinRoomDialog(QWidget* parent = nullptr);

    QString roomName() const;
    bool publicRoom() const;

    QLineEdit* nameField() const { return m_name; }
    QRadioButton* privateButton() const { return m_private; }
    QRadioButton* publicButton() const { return m_public; }
    QPushButton* okButton() const { return m_ok; }

private:
    void refresh();

    QLineEdit* m_name = nullptr;
    QRadioButton* m_private = nullptr;
    QRadioButton* m_public = nullptr;
    QPushButton* m_ok = nullptr;
};
