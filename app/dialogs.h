#pragma once

#include <QLineEdit>
#include <QString>

#include <optional>

class QDialog;
class QUrl;
class QWidget;

// Every modal question the routing asks goes through here, so tests can answer
// them from a script instead of running nested event loops that nobody ends.
class AppDialogs
{
public:
    enum class Tone { Question, Warning };

    virtual ~AppDialogs() = default;

    // A one-line text input; nothing when cancelled.
    virtual std::optional<QString> askText(QWidget* parent, const QString& title, const QString& label,
                                           const QString& text = {}, QLineEdit::EchoMode echo = QLineEdit::Normal) = 0;
    virtual std::optional<QString> askMultilineText(QWidget* parent, const QString& title, const QString& label,
                                                    const QString& text = {}) = 0;
    // Yes and No buttons; closing the box counts as No.
    virtual bool confirm(QWidget* parent, const QString& title, const QString& text, Tone tone = Tone::Question,
                         bool defaultYes = false) = 0;
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    // Empty when no file was chosen.
    virtual QString openFile(QWidget* parent, const QString& caption, const QString& filter = {}) = 0;
    virtual QString saveFile(QWidget* parent, const QString& caption, const QString& fileName = {},
                             const QString& filter = {}) = 0;
    // Runs a dialog built by the caller modally; returns its result code.
    virtual int exec(QDialog* dialog) = 0;
    // Hands an address to the desktop's browser; false when nothing took it.
    virtual bool openUrl(const QUrl& url) = 0;
};

// The real dialogs.
class QtAppDialogs : public AppDialogs
{
public:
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
};
