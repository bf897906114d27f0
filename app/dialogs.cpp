#include "app/dialogs.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QStandardPaths>
#include <QUrl>

namespace {

// An input dialog guesses rich text from its label, and labels name buddies
// and groups the server sent: they are shown as written.
std::optional<QString> askInDialog(QInputDialog& dialog, const QString& title, const QString& label,
                                   const QString& text)
{
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextValue(text);
    for (QLabel* shown : dialog.findChildren<QLabel*>())
        shown->setTextFormat(Qt::PlainText);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

} // namespace

std::optional<QString> QtAppDialogs::askText(QWidget* parent, const QString& title, const QString& label,
                                             const QString& text, QLineEdit::EchoMode echo)
{
    QInputDialog dialog(parent);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(echo);
    return askInDialog(dialog, title, label, text);
}

std::optional<QString> QtAppDialogs::askMultilineText(QWidget* parent, const QString& title, const QString& label,
                                                      const QString& text)
{
    QInputDialog dialog(parent);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setOption(QInputDialog::UsePlainTextEditForTextInput);
    return askInDialog(dialog, title, label, text);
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
    // A bare name would open the dialog in whatever folder the program was
    // started from; received files and exports go where downloads go.
    QString proposed = fileName;
    if (!fileName.isEmpty() && QFileInfo(fileName).isRelative()) {
        QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        if (folder.isEmpty() || !QDir(folder).exists())
            folder = QDir::homePath();
        proposed = QDir(folder).filePath(fileName);
    }
    return QFileDialog::getSaveFileName(parent, caption, proposed, filter);
}

int QtAppDialogs::exec(QDialog* dialog)
{
    return dialog->exec();
}

bool QtAppDialogs::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}
