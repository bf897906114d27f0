/*
 * Stands in for the program's dialog interface in tests. Each call first appends a Question with
 * its kind and texts to questions, then takes its answer from the queue for that kind, so a test
 * scripts answers beforehand and inspects the record afterwards. Text and multiline questions
 * share one queue, confirmations have another, open and save questions share the file queue, and
 * custom dialogs have their own. An empty queue gives the cancelled or negative default.
 * whileAsking is called only for confirmations and save questions, before their answer is taken.
 */
#include "support/scripteddialogs.h"

#include <QDialog>

QStringList ScriptedDialogs::titles() const
{
    QStringList result;
    for (const Question& question : questions)
        result << question.title;
    return result;
}

int ScriptedDialogs::count(const QString& kind) const
{
    int n = 0;
    for (const Question& question : questions)
        n += question.kind == kind ? 1 : 0;
    return n;
}

// cancelText enqueues an invalid QVariant, so a cancelled entry and an exhausted queue both read
// as a cancelled box; any other entry becomes its string.
std::optional<QString> ScriptedDialogs::nextText()
{
    if (m_texts.isEmpty())
        return std::nullopt;
    const QVariant answer = m_texts.dequeue();
    if (!answer.isValid())
        return std::nullopt;
    return answer.toString();
}

std::optional<QString> ScriptedDialogs::askText(QWidget*, const QString& title, const QString& label,
                                                const QString& text, QLineEdit::EchoMode echo)
{
    questions.append({QStringLiteral("text"), title, label, text, echo, false});
    return nextText();
}

std::optional<QString> ScriptedDialogs::askMultilineText(QWidget*, const QString& title, const QString& label,
                                                         const QString& text)
{
    questions.append({QStringLiteral("multiline"), title, label, text, QLineEdit::Normal, false});
    return nextText();
}

bool ScriptedDialogs::confirm(QWidget*, const QString& title, const QString& text, Tone, bool defaultYes)
{
    questions.append({QStringLiteral("confirm"), title, text, QString(), QLineEdit::Normal, defaultYes});
    // The hook gets a copy of the record because it may run the event loop and let the program ask
    // more questions. Appending to questions while the hook holds a reference into the list could
    // leave that reference dangling.
    if (whileAsking)
        whileAsking(Question(questions.last()));
    return m_confirms.isEmpty() ? false : m_confirms.dequeue()();
}

void ScriptedDialogs::information(QWidget*, const QString& title, const QString& text)
{
    questions.append({QStringLiteral("information"), title, text, QString(), QLineEdit::Normal, false});
}

void ScriptedDialogs::warning(QWidget*, const QString& title, const QString& text)
{
    questions.append({QStringLiteral("warning"), title, text, QString(), QLineEdit::Normal, false});
}

QString ScriptedDialogs::openFile(QWidget*, const QString& caption, const QString& filter)
{
    questions.append({QStringLiteral("open"), caption, filter, QString(), QLineEdit::Normal, false});
    // Shares m_files with saveFile, so file answers are taken in call order whichever kind of file
    // question asks.
    return m_files.isEmpty() ? QString() : m_files.dequeue();
}

QString ScriptedDialogs::saveFile(QWidget*, const QString& caption, const QString& fileName, const QString& filter)
{
    questions.append({QStringLiteral("save"), caption, filter, fileName, QLineEdit::Normal, false});
    if (whileAsking)
        whileAsking(Question(questions.last()));
    return m_files.isEmpty() ? QString() : m_files.dequeue();
}

// The dialog is never shown; its window title is all that is recorded, and the scripted function
// decides the result code.
int ScriptedDialogs::exec(QDialog* dialog)
{
    questions.append({QStringLiteral("exec"), dialog->windowTitle(), QString(), QString(), QLineEdit::Normal, false});
    if (m_execs.isEmpty())
        return QDialog::Rejected;
    return m_execs.dequeue()(dialog);
}

bool ScriptedDialogs::openUrl(const QUrl& url)
{
    questions.append({QStringLiteral("url"), QString(), url.toString(), QString(), QLineEdit::Normal, false});
    openedUrls.append(url);
    return true;
}
