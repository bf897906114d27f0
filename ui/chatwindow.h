#pragma once

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QToolButton;

// One one-to-one conversation: message bubbles, the composer with drafts and
// typing notices, presence, typing and encryption state, per-message actions and
// per-conversation tools. It never sends: every outgoing action is a signal the
// conversation routing carries on, and the routing answers through the public
// methods. Shown messages are written to the history store here.
class ChatWindow : public QWidget
{
    Q_OBJECT

public:
    // Data of one message row of the message list.
    enum MessageRole {
        TextRole = Qt::UserRole,   // text as shown, raw (the corrected text after a correction)
        OutgoingRole,              // bool
        MessageIdRole,             // identifier the peer computes for the same message
        BookmarkedRole,            // bool
        ReactionRole,              // last reaction applied, empty when none
        BubbleHtmlRole,            // rich text of the bubble: body and time line
        PlainBubbleRole,           // bool: the body is plain text, painted without parsing the rich text
        TimeTextRole,              // the time line under the body
        CorrectedRole,             // bool: replaced by a correction
        NotSentRole,               // bool: an outgoing message the routing refused to send
        ReceiptRole,               // int, a Receipt: what the peer confirmed of an outgoing message
        ClockTextRole,             // the time of day alone, which the time line starts with
        SealRole,                  // int, a Seal: how an incoming message travelled
        HistoryKeyRole,            // what names the stored line (ChatHistory::bookmarkKey)
        SendStateRole,             // int, a SendState: whether an outgoing message left
        TicketRole,                // quint64: names an outgoing row to the routing, unique in the window
        SentPlainRole,             // the plain text the routing was asked to send
        SentHtmlRole,              // its rich form, empty for a plain message
        TimeRole,                  // QDateTime the message was written or received
        InHistoryRole,             // bool: the message is in the history store
        DayHeaderRole,             // the day painted above the first message of each day, else empty
    };

    // Where an outgoing message is. Only a message handed to the server is
    // Sent, and only that is stored in history.
    enum SendState {
        Sent,
        Waiting, // held until the session is back
        NotSent, // refused or given up; the user may try again
        Slow, // handed over, but held back by the server's rate limit
    };

    // How an incoming message reached us. Painted under the bubble, outside
    // the message text, so nothing a sender types can imitate it.
    enum Seal {
        SealUnknown,         // stored before this was recorded, or not a received message
        Sealed,              // opened from the peer's end-to-end encrypted envelope
        NotSealed,           // plain text, in a conversation that is not meant to be secure
        NotSealedWarning,    // plain text while the conversation is, or should be, secure
    };

    // Confirmations a peer sends about the user's own messages, in order.
    enum Receipt { NoReceipt, Received, Read };

    // How long the composer rests before its text is stored as the draft.
    static constexpr int DraftPauseMs = 1000;

    explicit ChatWindow(const QString& peer, QWidget* parent = nullptr);
    ~ChatWindow() override;

    QString peer() const { return m_peer; }

    void setLocalScreenName(const QString& screenName);
    void setPeerDisplayName(const QString& displayName);
    // The routing tells the window whether the peer is secured automatically, so
    // the conversation menu can show the setting and turn it off again.
    void setAutoSecure(bool enabled);
    bool autoSecure() const { return m_autoSecure; }
    // While the user's wish for encryption blocks sending, the conversation
    // menu offers to send without it.
    void setSendWithoutEncryptionOffered(bool offered);
    bool sendWithoutEncryptionOffered() const { return m_offerPlainSend; }

    void loadStoredHistory();
    // How many history lines of this conversation there are, as far as this
    // window loaded and wrote them: kept up to date without reading the file.
    int storedMessageCount() const { return m_storedCount; }
    // Returns the identifier of the new row, as the sender computes it.
    QString appendIncoming(const QString& text, Seal seal = SealUnknown);
    void appendOutgoing(const QString& text);
    void appendMessage(const QString& text, bool outgoing, const QDateTime& time, bool store);

    // Whether the peer is signed on; none when nobody knows, as for someone
    // not on the buddy list, whose presence the server never reports.
    void setPeerOnline(std::optional<bool> online);
    void setTypingStatus(int status);
    void setEncryptionState(const QString& text, bool encrypted, bool warning);
    // The user has confirmed the peer's fingerprint: a badge in the header.
    void setPeerVerified(bool verified);
    // The picture the peer published, shown in the header instead of the
    // initials; a null image brings the initials back.
    void setPeerIcon(const QImage& image);
    bool peerVerified() const { return m_peerVerified; }
    void setSendStatus(const QString& text);
    // The ticket of the outgoing row whose send request is being emitted; 0
    // outside of one. The routing answers with setSendState during the
    // request or later; a request it does not answer counts as sent.
    quint64 sendingTicket() const { return m_sendingTicket; }
    void setSendState(quint64 ticket, SendState state);
    SendState sendState(quint64 ticket) const;
    // Marks the message being sent (or else the newest outgoing one) as not sent.
    void markLatestOutgoingNotSent();
    // Sends a not-sent message again, through the same requests as the composer.
    void retrySend(quint64 ticket);
    // Asks the routing to give up a waiting message.
    void cancelWaiting(quint64 ticket);
    // Tickets of the outgoing rows in a state, oldest first.
    QList<quint64> ticketsIn(SendState state) const;
    // Marks the user's own message with what the peer confirmed; a receipt
    // never takes back a later one (read stays read). Returns the text of the
    // message it marked, empty when none matched.
    QString applyReceipt(const QString& messageId, Receipt receipt);
    // The conversation is on screen: the current page of a window that is
    // shown, not minimised, and active.
    bool isViewed() const;

    void applyReaction(const QString& messageId, const QString& reaction);
    // The user's own correction of an own message, once it was sent.
    void applyCorrection(const QString& messageId, const QString& newText);
    // The peer's correction: it may only rewrite a message the peer sent.
    // Identifiers are computed from texts both sides know, so the peer can
    // name one of the user's messages too; those are left alone.
    void applyPeerCorrection(const QString& messageId, const QString& newText);
    void addCompletedFile(const QString& fileName, bool encrypted);
    // A running transfer's row: file name, bytes done of total, rate and a
    // "Cancel" button; shown on the first call, updated by the next ones.
    void showTransferProgress(const QString& transferId, const QString& fileName, quint64 done, quint64 total,
                              double bytesPerSecond);
    void clearTransferProgress(const QString& transferId);
    QStringList transfersInProgress() const { return m_transferRows.keys(); }
    // "1.5 MB", "512 bytes": sizes as people read them.
    static QString readableSize(quint64 bytes);
    QStringList sharedFiles() const { return m_sharedFiles; }

    // Brings the row of a stored line (by its ChatHistory::bookmarkKey) into
    // view and marks it current; false when the window does not hold it.
    bool showStoredMessage(const QString& historyKey);

    void focusMessageInput();
    void toggleSearch();
    void applySearch();
    void showShared();
    void exportConversation(bool html);
    void showConversationMenu();
    void showMessageMenu(const QPoint& pos);
    void sendCurrentMessage();

    // The shared links and files summary as showShared presents it.
    QString sharedSummary() const;
    // The conversation as exportConversation writes it.
    QString exportText(bool html) const;
    // Writes exportText to path; false when the file cannot be written.
    bool writeExport(const QString& path, bool html) const;

signals:
    void sendMessageRequested(const QString& peer, const QString& text);
    void sendRichMessageRequested(const QString& peer, const QString& plainText, const QString& htmlText);
    void typingRequested(const QString& peer, int status);
    void profileRequested(const QString& peer);
    void encryptionToggleRequested(const QString& peer);
    void sendFileRequested(const QString& peer);
    // Files dropped on the conversation, to be sent as they are.
    void filesDropped(const QString& peer, const QStringList& paths);
    void securityDetailsRequested(const QString& peer);
    void autoSecureChanged(const QString& peer, bool enabled);
    void sendWithoutEncryptionRequested(const QString& peer);
    void reactionRequested(const QString& peer, const QString& messageId, const QString& reaction);
    void correctionRequested(const QString& peer, const QString& messageId, const QString& newText);
    void closed(const QString& peer);
    void transferCancelRequested(const QString& transferId);
    // The user gave up a message that waits for the connection.
    void cancelSendRequested(const QString& peer, quint64 ticket);
    // The conversation has just come into view (see isViewed).
    void viewed(const QString& peer);
    // The user marked or unmarked a message; the history holds the change.
    void bookmarkChanged(const QString& peer, bool bookmarked);
    // A link in a message was clicked: an http, https or mailto address.
    void linkActivated(const QUrl& url);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildHeader();
    void buildBody();
    void buildComposer();
    void applyStyle();
    void addKeyboardShortcuts();
    void addMessageActions();

    void onBack();
    void onComposerChanged();
    void refreshSubtitle();
    void refreshQuoteBar();
    void refreshFormatMode();
    void setQuote(const QString& text);
    void correctRow(QListWidgetItem* item);
    void copyRow(QListWidgetItem* item);
    void quoteRow(QListWidgetItem* item);
    void reactToRow(QListWidgetItem* item);
    void toggleBookmark(QListWidgetItem* item);
    QString linkAt(const QPoint& viewportPoint) const;

    // Adds one row; idText is the text the identifier is computed from.
    void storeInHistory(const QString& shownText, bool outgoing, const QDateTime& time, Seal seal);
    QListWidgetItem* addRow(const QString& shownText, const QString& idText, bool outgoing,
                            const QDateTime& time, bool store, Seal seal = SealUnknown, bool bookmarked = false);
    QListWidgetItem* newestRowWithId(const QString& messageId) const;
    QListWidgetItem* rowWithTicket(quint64 ticket) const;
    // Emits the send request of an outgoing row and settles what it became.
    void dispatch(QListWidgetItem* item);
    void showSendState(QListWidgetItem* item, SendState state);
    // The day header of a row written on this day: empty unless the day
    // changed since the row before.
    QString dayHeaderFor(const QDate& day) const;
    void showSendActions(QListWidgetItem* item);
    QListWidgetItem* newestRowWithId(const QString& messageId, bool outgoing) const;
    void correctItem(QListWidgetItem* item, const QString& newText);
    void scrollToBottomNowAndLater();
    QString senderOf(bool outgoing) const;
    QString draftKey() const;
    // The draft of this account's conversation replaces what the composer holds.
    void restoreAccountDraft();
    // Stores the composer's text as the draft, if it changed since it was last stored.
    void saveDraft();

    const QString m_peer;
    QString m_localScreenName;
    QString m_quote;
    QStringList m_sharedFiles;
    std::optional<bool> m_peerOnline;
    bool m_peerTyping = false;
    bool m_autoSecure = false;
    bool m_offerPlainSend = false;
    bool m_peerVerified = false;
    int m_storedCount = 0;
    // Where this conversation's lines go, for the account of that generation
    // (ChatHistory::accountGeneration); found again after an account switch.
    QString m_historyPath;
    quint64 m_historyGeneration = 0;
    quint64 m_sendingTicket = 0;
    quint64 m_lastTicket = 0;

    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QLabel* m_avatar = nullptr;
    QLabel* m_verifiedBadge = nullptr;
    QLabel* m_encryptionText = nullptr;
    QWidget* m_sendStatusRow = nullptr;
    QLabel* m_sendStatus = nullptr;
    QWidget* m_searchRow = nullptr;
    QLineEdit* m_search = nullptr;
    QListWidget* m_messages = nullptr;
    QWidget* m_quoteBar = nullptr;
    QLabel* m_quoteLabel = nullptr;
    QToolButton* m_bold = nullptr;
    QToolButton* m_italic = nullptr;
    QToolButton* m_underline = nullptr;
    QLabel* m_formatMode = nullptr;
    QPlainTextEdit* m_composer = nullptr;
    // Runs from the last change of the composer; the draft is stored when it ends.
    QTimer* m_draftTimer = nullptr;
    bool m_draftUnsaved = false;
    QPushButton* m_sendButton = nullptr;
    QAction* m_copyAction = nullptr;
    QAction* m_quoteAction = nullptr;
    QAction* m_reactAction = nullptr;
    QAction* m_bookmarkAction = nullptr;
    QAction* m_correctAction = nullptr;
    // Created with the first running transfer, under the status line.
    QWidget* m_transferArea = nullptr;
    QHash<QString, QWidget*> m_transferRows;
};
