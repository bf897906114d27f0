/*
 * Builds a dialog with a screen-name field and an editable group combo box, and keeps OK disabled
 * while the trimmed name is empty. Callers read the trimmed results through screenName() and
 * groupName() once the dialog closes.
 */
#include "ui/addbuddydialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

AddBuddyDialog::AddBuddyDialog(const QStringList& groups, const QString& preferred, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Add buddy"));
    setObjectName(QStringLiteral("addBuddyDialog"));
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("screenName"));
    m_group = new QComboBox;
    m_group->setObjectName(QStringLiteral("group"));
    // Typing a name that is not listed makes a new group.
    m_group->setEditable(true);
    // NoInsert keeps a typed group out of the list: the typed text stays only as the edit text,
    // which groupName() reads through currentText().
    m_group->setInsertPolicy(QComboBox::NoInsert);
    m_group->addItems(groups);
    // MatchFixedString compares without case, so a preferred "friends" selects a listed "Friends";
    // an unlisted name is shown as typed text and later returned as a new group.
    const int chosen = m_group->findText(preferred, Qt::MatchFixedString);
    if (chosen >= 0)
        m_group->setCurrentIndex(chosen);
    else
        m_group->setEditText(preferred);
    m_group->setToolTip(tr("Pick a group, or type a new name to create that group"));
    form->addRow(tr("Screen name:"), m_name);
    form->addRow(tr("Group:"), m_group);
    column->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_name, &QLineEdit::textChanged, this, &AddBuddyDialog::refresh);
    // Run once so OK starts disabled while the name field is still empty.
    refresh();
}

QString AddBuddyDialog::screenName() const
{
    return m_name->text().trimmed();
}

QString AddBuddyDialog::groupName(const QString& fallback) const
{
    const QString group = m_group->currentText().trimmed();
    // Text of only spaces trims to empty and so also gives the fallback.
    return group.isEmpty() ? fallback : group;
}

void AddBuddyDialog::refresh()
{
    m_ok->setEnabled(!screenName().isEmpty());
}
