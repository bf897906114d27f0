#include "app/dialogs.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QUrl>

std::optional<QString> QtAppDialogs::askText(QWidget* parent, const QString& title, const QString& label,
                                             const QString& text, QLineEdit::EchoMode echo)
{
    bool ok = false;
    const QString value = QInputDialog::getText(parent, title, label, echo, text, &ok);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<QString> QtAppDialogs::askMultilineText(QWidget* parent, const QString& title, const QString& label,
                                                      const QString& text)
{
    bool ok = false;
    const QString value = QInputDialog::getMultiLineText(parent, title, label, text, &ok);
    if (!ok)
        return std::nullopt;
    return value;
}

namespace {

// Message boxes guess rich text from the content, and their texts carry what
// peers chose (screen names, file names, room names, invitations): always
// plain, so nobody can restyle or fake a question.
QMessageBox::StandardButton showBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                    const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton preferred)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    if (preferred != QMessageBox::NoButton)
        box.setDefaultButton(preferred);
    return QMessageBox::StandardButton(box.exec());
}

} // namespace

bool QtAppDialogs::confirm(QWidget* parent, const QString& title, const QString& text, Tone tone, bool defaultYes)
{
    const auto buttons = QMessageBox::Yes | QMessageBox::No;
    const auto preferred = defaultYes ? QMessageBox::Yes : QMessageBox::No;
    const auto icon = tone == Tone::Warning ? QMessageBox::Warning : QMessageBox::Question;
    return showBox(parent, icon, title, text, buttons, preferred) == QMessageBox::Yes;
}

void QtAppDialogs::information(QWidget* parent, const QString& title, const QString& text)
{
    showBox(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void QtAppDialogs::warning(QWidget* parent, const QString& title, const QString& text)
{
    showBox(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

QString QtAppDialogs::openFile(QWidget* parent, const QString& caption, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
}

QString QtAppDialogs::saveFile(QWidget* parent, const QString& caption, const QString& fileName,
                               const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, fileName, filter);
}

int QtAppDialogs::exec(QDialog* dialog)
{
    return dialog->exec();
}

bool QtAppDialogs::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}
