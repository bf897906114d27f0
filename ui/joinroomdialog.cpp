/*
 * Collects a room name and a private/public choice. refresh() keeps the OK button's label and
 * enabled state in step with both inputs. The accepted handler checks the trimmed name again, so
 * the dialog accepts only when a name is given. The caller reads roomName() and publicRoom() once
 * the dialog is accepted.
 */
#include "ui/joinroomdialog.h"
#include "ui/palette.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// The 24-pixel left margin lines the hint up under the text of the radio button it explains.
QLabel* hint(const QString& text)
{
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("color:%1;font-size:11px;").arg(Palette::muted));
    label->setContentsMargins(24, 0, 0, 0);
    label->setWordWrap(true);
    return label;
}

} // namespace

JoinRoomDialog::JoinRoomDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("AIM Dora Room"));
    setModal(true);
    setFixedWidth(370);
    auto* column = new QVBoxLayout(this);

    m_name = new QLineEdit;
    m_name->setPlaceholderText(tr("Room name"));
    m_name->setMaxLength(100);
    column->addWidget(m_name);
    column->addSpacing(8);

    m_private = new QRadioButton(tr("Private room"));
    m_private->setChecked(true);
    column->addWidget(m_private);
    column->addWidget(hint(tr("Create it if it doesn't exist")));
    m_public = new QRadioButton(tr("Public room"));
    column->addWidget(m_public);
    column->addWidget(hint(tr("Join an operator-created public room by exact name")));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    column->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (!roomName().isEmpty())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_name, &QLineEdit::textChanged, this, &JoinRoomDialog::refresh);
    // Only the public button is watched. The two buttons are auto-exclusive siblings, so any
    // change of choice toggles this one.
    connect(m_public, &QRadioButton::toggled, this, &JoinRoomDialog::refresh);
    m_name->setFocus();
    // Run once by hand because no signal has fired yet; it sets the private label and disables OK
    // for the empty field.
    refresh();
}

QString JoinRoomDialog::roomName() const
{
    return m_name->text().trimmed();
}

bool JoinRoomDialog::publicRoom() const
{
    return m_public->isChecked();
}

void JoinRoomDialog::refresh()
{
    // For example, choosing Public shows "Join", while the default private choice shows "Join /
    // Create".
    m_ok->setText(m_public->isChecked() ? tr("Join") : tr("Join / Create"));
    m_ok->setEnabled(!roomName().isEmpty());
}
