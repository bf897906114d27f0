// The composer: drafts, typing notices, the Enter key, formatting and sending.
#include "ui/chatwindow.h"

#include "oscar/basichtml.h"
#include "oscar/peerkey.h"
#include "ui/chatwindowbubbledelegate.h"
#include "ui/palette.h"
#include "oscar/settingskeys.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int kQuotePreviewLength = 80;

QToolButton* formatButton(const QString& letter, const QString& name, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("formatButton"));
    button->setText(letter);
    button->setToolTip(name);
    button->setAccessibleName(name);
    button->setCheckable(true);
    return button;
}

} // namespace

QString ChatWindow::draftKey() const
{
    // A draft is the account's: another account talking to the same peer
    // starts with an empty composer. A window with no account yet uses the
    // peer's key alone, as drafts were kept before accounts had their own.
    if (m_localScreenName.isEmpty())
        return SettingsKeys::draftsGroup + PeerKey::of(m_peer);
    return SettingsKeys::draftsGroup + PeerKey::of(m_localScreenName) + QLatin1Char('/') + PeerKey::of(m_peer);
}

void ChatWindow::restoreAccountDraft()
{
    QSettings settings;
    const QString key = draftKey();
    // A draft kept under the peer alone goes to the first account that opens the conversation.
    const QString legacyKey = SettingsKeys::draftsGroup + PeerKey::of(m_peer);
    if (!settings.contains(key) && settings.contains(legacyKey)) {
        settings.setValue(key, settings.value(legacyKey));
        settings.remove(legacyKey);
    }
    const QSignalBlocker quiet(m_composer);
    m_composer->setPlainText(settings.value(key).toString());
}

void ChatWindow::buildComposer()
{
    auto* formatBar = new QFrame(this);
    formatBar->setObjectName(QStringLiteral("formatBar"));
    auto* formatRow = new QHBoxLayout(formatBar);
    formatRow->setContentsMargins(10, 3, 10, 3);
    formatRow->setSpacing(4);
    m_bold = formatButton(QStringLiteral("B"), tr("Bold"), formatBar);
    m_italic = formatButton(QStringLiteral("I"), tr("Italic"), formatBar);
    QFont italic = m_italic->font();
    italic.setItalic(true);
    m_italic->setFont(italic);
    m_underline = formatButton(QStringLiteral("U"), tr("Underline"), formatBar);
    QFont underlined = m_underline->font();
    underlined.setUnderline(true);
    m_underline->setFont(underlined);
    m_formatMode = new QLabel(formatBar);
    m_formatMode->setObjectName(QStringLiteral("sendStatus"));
    formatRow->addWidget(m_bold);
    formatRow->addWidget(m_italic);
    formatRow->addWidget(m_underline);
    formatRow->addStretch();
    formatRow->addWidget(m_formatMode);
    layout()->addWidget(formatBar);

    auto* composer = new QFrame(this);
    composer->setObjectName(QStringLiteral("composer"));
    auto* composerRow = new QHBoxLayout(composer);
    composerRow->setContentsMargins(8, 8, 8, 8);
    composerRow->setSpacing(8);
    m_composer = new QPlainTextEdit(composer);
    m_composer->setObjectName(QStringLiteral("composerEdit"));
    m_composer->setPlaceholderText(tr("Message…"));
    m_composer->setAccessibleName(tr("Message"));
    m_composer->setMaximumHeight(92);
    // Enter sends, so Tab can move on instead of being typed.
    m_composer->setTabChangesFocus(true);
    m_sendButton = new QPushButton(QStringLiteral("➤"), composer);
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    m_sendButton->setToolTip(tr("Send"));
    m_sendButton->setAccessibleName(tr("Send"));
    m_sendButton->setMinimumSize(50, 50);
    composerRow->addWidget(m_composer, 1);
    composerRow->addWidget(m_sendButton, 0, Qt::AlignBottom);
    layout()->addWidget(composer);

    for (QToolButton* button : {m_bold, m_italic, m_underline})
        connect(button, &QToolButton::toggled, this, &ChatWindow::refreshFormatMode);
    connect(m_sendButton, &QPushButton::clicked, this, &ChatWindow::sendCurrentMessage);

    // Restore the draft before listening, so restoring it writes nothing and
    // sends no typing notice.
    const QString draft = QSettings().value(draftKey()).toString();
    if (!draft.isEmpty())
        m_composer->setPlainText(draft);
    connect(m_composer, &QPlainTextEdit::textChanged, this, &ChatWindow::onComposerChanged);
    // Every store of the settings file rewrites it on this thread; while the
    // user types, only the pause after the last key is worth one.
    m_draftTimer = new QTimer(this);
    m_draftTimer->setSingleShot(true);
    m_draftTimer->setInterval(DraftPauseMs);
    connect(m_draftTimer, &QTimer::timeout, this, &ChatWindow::saveDraft);
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &ChatWindow::saveDraft);
    m_composer->installEventFilter(this);
}

void ChatWindow::onComposerChanged()
{
    const QString text = m_composer->toPlainText();
    m_draftUnsaved = true;
    // An emptied composer (most often: the message was sent) forgets the
    // draft at once, so a sent message never comes back as one.
    if (text.isEmpty())
        saveDraft();
    else
        m_draftTimer->start();
    emit typingRequested(m_peer, text.trimmed().isEmpty() ? 0 : 2);
}

void ChatWindow::saveDraft()
{
    if (m_draftTimer)
        m_draftTimer->stop();
    if (!m_draftUnsaved)
        return;
    m_draftUnsaved = false;
    const QString text = m_composer->toPlainText();
    QSettings settings;
    if (text.isEmpty())
        settings.remove(draftKey());
    else
        settings.setValue(draftKey(), text);
}

bool ChatWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_composer && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && !(key->modifiers() & Qt::ShiftModifier)) {
            sendCurrentMessage();
            return true;
        }
    }
    // A click on a link opens it; a click on a bubble that waits or was not
    // sent offers what can be done with it.
    if (watched == m_messages->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            const QPoint point = mouse->position().toPoint();
            if (const QString link = linkAt(point); !link.isEmpty())
                emit linkActivated(QUrl(link, QUrl::StrictMode));
            else if (QListWidgetItem* item = m_messages->itemAt(point))
                showSendActions(item);
        }
    }
    if (watched == m_messages->viewport() && event->type() == QEvent::MouseMove) {
        const QPoint point = static_cast<QMouseEvent*>(event)->position().toPoint();
        m_messages->viewport()->setCursor(linkAt(point).isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    }
    return QWidget::eventFilter(watched, event);
}

QString ChatWindow::linkAt(const QPoint& viewportPoint) const
{
    QListWidgetItem* item = m_messages->itemAt(viewportPoint);
    if (!item)
        return {};
    const auto* bubbles = static_cast<ChatWindowBubbleDelegate*>(m_messages->itemDelegate());
    const QModelIndex index = m_messages->indexFromItem(item);
    return bubbles->linkAt(m_messages->visualItemRect(item), index, viewportPoint);
}

void ChatWindow::refreshFormatMode()
{
    const bool rich = m_bold->isChecked() || m_italic->isChecked() || m_underline->isChecked();
    m_formatMode->setText(rich ? tr("Rich AIM message") : tr("Plain text"));
}

void ChatWindow::setQuote(const QString& text)
{
    m_quote = text;
    refreshQuoteBar();
}

void ChatWindow::refreshQuoteBar()
{
    m_quoteLabel->setText(tr("Replying to: %1").arg(m_quote.left(kQuotePreviewLength)));
    m_quoteBar->setVisible(!m_quote.isEmpty());
}

void ChatWindow::dispatch(QListWidgetItem* item)
{
    const quint64 ticket = item->data(TicketRole).toULongLong();
    // Unsettled until the routing answers or the request returns.
    item->setData(SendStateRole, -1);
    m_sendingTicket = ticket;
    const QString plainText = item->data(SentPlainRole).toString();
    const QString htmlText = item->data(SentHtmlRole).toString();
    if (htmlText.isEmpty())
        emit sendMessageRequested(m_peer, plainText);
    else
        emit sendRichMessageRequested(m_peer, plainText, htmlText);
    m_sendingTicket = 0;
    // The row may be gone: "Clear visible conversation" from a nested loop.
    if (QListWidgetItem* row = rowWithTicket(ticket); row && row->data(SendStateRole).toInt() == -1)
        showSendState(row, Sent);
}

void ChatWindow::retrySend(quint64 ticket)
{
    QListWidgetItem* item = rowWithTicket(ticket);
    if (!item || item->data(SendStateRole).toInt() != NotSent)
        return;
    dispatch(item);
}

void ChatWindow::cancelWaiting(quint64 ticket)
{
    QListWidgetItem* item = rowWithTicket(ticket);
    if (item && item->data(SendStateRole).toInt() == Waiting)
        emit cancelSendRequested(m_peer, ticket);
}

void ChatWindow::sendCurrentMessage()
{
    const QString text = m_composer->toPlainText().trimmed();
    if (text.isEmpty())
        return;

    // The quote stays local: the peer gets only the new text, and the row keeps
    // the identifier of that text so the peer's receipts and reactions find it.
    const QString shown = m_quote.isEmpty()
                              ? text
                              : QStringLiteral("↪ %1\n%2").arg(m_quote.left(kQuotePreviewLength), text);
    QString plainText = text;
    QString htmlText;
    if (BasicHtml::looksLikeHtml(text)) {
        // Pasted markup wins over the format buttons.
        const QString clean = BasicHtml::sanitize(text);
        plainText = BasicHtml::plainText(clean);
        htmlText = QStringLiteral("<HTML><BODY>") + clean + QStringLiteral("</BODY></HTML>");
    } else if (m_bold->isChecked() || m_italic->isChecked() || m_underline->isChecked()) {
        QString html = text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<BR>"));
        if (m_underline->isChecked())
            html = QStringLiteral("<U>") + html + QStringLiteral("</U>");
        if (m_italic->isChecked())
            html = QStringLiteral("<I>") + html + QStringLiteral("</I>");
        if (m_bold->isChecked())
            html = QStringLiteral("<B>") + html + QStringLiteral("</B>");
        htmlText = QStringLiteral("<HTML><BODY>") + html + QStringLiteral("</BODY></HTML>");
    }
    // The bubble comes first, so the routing can mark it while it decides;
    // history gets only what really left, or a reload would show a message
    // that never went out as sent.
    QListWidgetItem* item = addRow(shown, text, true, QDateTime::currentDateTime(), false);
    item->setData(TicketRole, ++m_lastTicket);
    item->setData(SentPlainRole, plainText);
    item->setData(SentHtmlRole, htmlText);
    scrollToBottomNowAndLater();
    dispatch(item);

    setQuote(QString());
    m_composer->clear();
    emit typingRequested(m_peer, 0);
}
