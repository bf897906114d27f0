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

bool QtAppDialogs::confirm(QWidget* parent, const QString& title, const QString& text, Tone tone, bool defaultYes)
{
    const auto buttons = QMessageBox::Yes | QMessageBox::No;
    const auto preferred = defaultYes ? QMessageBox::Yes : QMessageBox::No;
    const auto answer = tone == Tone::Warning ? QMessageBox::warning(parent, title, text, buttons, preferred)
                                              : QMessageBox::question(parent, title, text, buttons, preferred);
    return answer == QMessageBox::Yes;
}

void QtAppDialogs::information(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::information(parent, title, text);
}

void QtAppDialogs::warning(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::warning(parent, title, text);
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
