#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;
class QLineEdit;
class QPushButton;

// Asks for a screen name and the group to put it in: one of the server's
// groups or a new name typed over them.
class AddBuddyDialog : public QDialog
{
    Q_OBJECT
public:
    // `groups` in the server's order; `preferred` is chosen when listed.
    explicit AddBuddyDialog(const QStringList& groups, const QString& preferred, QWidget* parent = nullptr);

    // Trimmed.
    QString screenName() const;
    // Trimmed; `fallback` when left empty.
    QString groupName(const QString& fallback) const;

    QLineEdit* nameField() const { return m_name; }
    QComboBox* groupField() const { return m_group; }
    QPushButton* okButton() const { return m_ok; }

private:
    void refresh();

    QLineEdit* m_name = nullptr;
    QComboBox* m_group = nullptr;
    QPushButton* m_ok = nullptr;
};
