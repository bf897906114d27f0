#pragma once

#include "app/dialogs.h"

#include <QList>
#include <QQueue>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>

// Answers the program's dialogs from a script, without event loops. Every
// question is recorded; a question with no scripted answer is cancelled
// (texts), answered No (confirmations), gets no file, or is rejected (custom
// dialogs).
class ScriptedDialogs : public AppDialogs
{
public:
    struct Question
    {
        QString kind; // "text", "multiline", "confirm", "information", "warning", "open", "save", "exec", "url"
        QString title;
        QString text; // label, message or caption
        QString initial;
        QLineEdit::EchoMode echo = QLineEdit::Normal;
        bool defaultYes = false;
    };

    QList<Question> questions;
    // Runs while a confirmation or a file question is open, as the user
    // would take time over it: the program's event loop may run in here,
    // as it does under a real modal box.
    std::function<void(const Question&)> whileAsking;
    // Addresses handed to the browser, in order.
    QList<QUrl> openedUrls;

    // Answers, consumed in order by the questions of their kind.
    void answerText(const QString& text) { m_texts.enqueue(text); }
    void cancelText() { m_texts.enqueue(QVariant()); }
    void answerConfirm(bool yes) { m_confirms.enqueue([yes] { return yes; }); }
    // Answers with what the function returns once it has run, as if the user
    // took that long: it may run the event loop, like a real modal box.
    void answerConfirmWith(std::function<bool()> answer) { m_confirms.enqueue(std::move(answer)); }
    void answerFile(const QString& path) { m_files.enqueue(path); }
    // Runs instead of QDialog::exec; gets the dialog, returns its result code.
    void answerExec(std::function<int(QDialog*)> answer) { m_execs.enqueue(std::move(answer)); }

    QStringList titles() const;
    int count(const QString& kind) const;

    std::optional<QString> askText(QWidget* parent, const QString& title, const QString& label, const QString& text,
                                   QLineEdit::EchoMode echo) override;
    std::optional<QString> askMultilineText(QWidget* parent, const QString& title, const QString& label,
                                            const QString& text) override;
    bool confirm(QWidget* parent, const QString& title, const QString& text, Tone tone, bool defaultYes) override;
    void information(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    QString openFile(QWidget* parent, const QString& caption, const QString& filter) override;
    QString saveFile(QWidget* parent, const QString& caption, const QString& fileName, const QString& filter) override;
    int exec(QDialog* dialog) override;
    bool openUrl(const QUrl& url) override;

private:
    std::optional<QString> nextText();

    QQueue<QVariant> m_texts;
    QQueue<std::function<bool()>> m_confirms;
    QQueue<QString> m_files;
    QQueue<std::function<int(QDialog*)>> m_execs;
};
