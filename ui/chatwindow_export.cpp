// Exporting the visible conversation as a text or HTML file.
#include "ui/chatwindow.h"

#include <QFile>
#include <QFileDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QTextStream>

// Builds the whole export in memory from each row's text and outgoing flag. In HTML mode the
// sender and the text are both escaped and newlines become <br>, so message content cannot add
// markup. The text mode writes each message unescaped as "sender: text" on its own line.
QString ChatWindow::exportText(bool html) const
{
    QString out;
    if (html)
        out += QStringLiteral("<html><body><h2>Orvel Dora - ") + m_peer.toHtmlEscaped() + QStringLiteral("</h2>");
    // Rows hidden by the search filter belong to the conversation too.
    for (int row = 0; row < m_messages->count(); ++row) {
        const QListWidgetItem* item = m_messages->item(row);
        const QString sender = senderOf(item->data(OutgoingRole).toBool());
        const QString text = item->data(TextRole).toString();
        if (html) {
            out += QStringLiteral("<p><b>") + sender.toHtmlEscaped() + QStringLiteral(":</b> ")
                   + text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")) + QStringLiteral("</p>");
        } else {
            out += sender + QStringLiteral(": ") + text + QLatin1Char('\n');
        }
    }
    if (html)
        out += QStringLiteral("</body></html>");
    return out;
}

// Returns false when the file cannot be opened, or when the stream or the file reports an error
// after the flush. The Text flag writes the platform's line endings.
bool ChatWindow::writeExport(const QString& path, bool html) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    stream << exportText(html);
    stream.flush();
    // The flush comes first, so write errors have surfaced before either status is read.
    return stream.status() == QTextStream::Ok && file.error() == QFileDevice::NoError;
}

void ChatWindow::exportConversation(bool html)
{
    const QString extension = html ? QStringLiteral("html") : QStringLiteral("txt");
    const QString path = QFileDialog::getSaveFileName(
        this, html ? tr("Export as HTML") : tr("Export as text"),
        QStringLiteral("orvel-chat-%1.%2").arg(m_peer, extension),
        html ? tr("HTML file (*.html)") : tr("Text file (*.txt)"));
    // An empty path means the dialog was cancelled, so nothing is written and no warning is shown.
    if (path.isEmpty())
        return;
    if (!writeExport(path, html))
        QMessageBox::warning(this, tr("Export Conversation"), tr("Could not write the selected file."));
}
