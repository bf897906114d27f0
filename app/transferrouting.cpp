#include "app/appgraph.h"
#include "app/dialogs.h"
#include "app/routing.h"
#include "app/routinggroup.h"
#include "app/routingstate.h"
#include "transfer/filetransfermanager.h"
#include "transfer/safetransferfilename.h"
#include "ui/chatwindow.h"
#include "ui/mainwindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QObject>

namespace {

// The translation context of this file's texts.
struct Texts
{
    Q_DECLARE_TR_FUNCTIONS(TransferRouting)
};

// Progress arrives for every block; the bar is repainted at most this often.
constexpr qint64 ProgressRepaintMs = 250;

struct RunningTransfer
{
    QString peer;
    QString fileName;
    quint64 total = 0;
    QElapsedTimer clock;
    qint64 shownAtMs = -1;
};

ChatWindow* liveWindow(const RoutingState& state, const QString& peer)
{
    return state.conversations.find(peer);
}

void showProgress(ChatWindow* window, const QString& id, RunningTransfer& transfer, quint64 done)
{
    const qint64 elapsedMs = transfer.clock.elapsed();
    const double rate = elapsedMs > 0 ? double(done) * 1000.0 / double(elapsedMs) : 0.0;
    transfer.shownAtMs = elapsedMs;
    window->showTransferProgress(id, transfer.fileName, done, transfer.total, rate);
}

void askAboutOffer(AppGraph& graph, RoutingState& state, const FileTransferOfferInfo& offer)
{
    // While the peer's last question is still open, more of its offers are
    // declined unseen.
    const PeerQuestion question(state.openQuestions, offer.peer);
    if (!question.granted()) {
        graph.transfers->declineOffer(offer);
        return;
    }
    QWidget* main = graph.mainWindow.get();
    const QString mode =
        offer.encrypted ? Texts::tr("OCFT2 encrypted") : Texts::tr("OCFT1 plaintext");
    const QString text = Texts::tr("%1 wants to send %2 (%3)\n%4\n\nAccept?")
                             .arg(offer.peer, offer.fileName, ChatWindow::readableSize(offer.fileSize), mode);
    if (!graph.dialogs->confirm(main, Texts::tr("Incoming file"), text)) {
        graph.transfers->declineOffer(offer);
        return;
    }
    // The offered name is the peer's text: only its safe base name is proposed.
    const QString path = graph.dialogs->saveFile(main, Texts::tr("Save file"), safeTransferFileName(offer.fileName));
    if (path.isEmpty()) {
        graph.transfers->declineOffer(offer);
        return;
    }
    graph.transfers->acceptOffer(offer, path);
}

} // namespace

void connectTransferWindow(AppGraph& graph, RoutingState& state, ChatWindow* window)
{
    Q_UNUSED(state);
    FileTransferManager* transfers = graph.transfers.get();
    QObject::connect(window, &ChatWindow::sendFileRequested, window, [&graph, window](const QString& peer) {
        const QString path = graph.dialogs->openFile(window, Texts::tr("Send file"));
        if (path.isEmpty())
            return;
        if (!graph.transfers->sendFile(peer, path))
            window->setSendStatus(Texts::tr("Could not start file transfer"));
    });
    // Each dropped file is offered on its own, as if chosen one after another.
    QObject::connect(window, &ChatWindow::filesDropped, window,
                     [&graph, window](const QString& peer, const QStringList& paths) {
                         QStringList skipped;
                         bool failed = false;
                         for (const QString& path : paths) {
                             if (!QFileInfo(path).isFile())
                                 skipped << QFileInfo(path).fileName();
                             else if (!graph.transfers->sendFile(peer, path))
                                 failed = true;
                         }
                         // Said last, so the status of a file that did go out does not hide it.
                         if (!skipped.isEmpty())
                             window->setSendStatus(Texts::tr("Only files can be sent, not %1").arg(skipped.join(QStringLiteral(", "))));
                         else if (failed)
                             window->setSendStatus(Texts::tr("Could not start file transfer"));
                     });
    QObject::connect(window, &ChatWindow::transferCancelRequested, transfers, &FileTransferManager::cancelTransfer);
}

namespace {

// Follows the transfers that run: each one's progress bar in its own
// conversation, and how it ended.
class TransferRouter : public RoutingGroup
{
public:
    TransferRouter(AppGraph& graph, RoutingState& state)
        : RoutingGroup(graph, state)
    {
    }

    void started(const QString& id, const QString& peer, const QString& fileName, quint64 totalBytes, bool outgoing)
    {
        ChatWindow* window = openConversation(m_graph, m_state, peer);
        window->setSendStatus(outgoing ? Texts::tr("Sending file transfer: %1").arg(fileName)
                                       : Texts::tr("Receiving file transfer: %1").arg(fileName));
        RunningTransfer& transfer = m_running[id];
        transfer.peer = peer;
        transfer.fileName = fileName;
        transfer.total = totalBytes;
        transfer.clock.start();
        showProgress(window, id, transfer, 0);
    }

    void progressed(const QString& id, quint64 done, quint64 total)
    {
        auto it = m_running.find(id);
        if (it == m_running.end())
            return;
        it->total = total;
        if (done < total && it->clock.elapsed() - it->shownAtMs < ProgressRepaintMs)
            return;
        if (ChatWindow* window = liveWindow(m_state, it->peer))
            showProgress(window, id, *it, done);
    }

    // Only the transfer's own conversation hears of its end, labelled by
    // what its stream really was.
    void finished(const QString& id, const QString& savedPath)
    {
        const RunningTransfer transfer = m_running.take(id);
        if (transfer.peer.isEmpty())
            return;
        ChatWindow* window = liveWindow(m_state, transfer.peer);
        if (!window)
            window = openConversation(m_graph, m_state, transfer.peer);
        window->clearTransferProgress(id);
        window->setSendStatus(Texts::tr("File transfer complete"));
        const bool encrypted = m_graph.transfers->securityOf(id) == FileTransferManager::StreamSecurity::Encrypted;
        window->addCompletedFile(savedPath, encrypted);
    }

    void failed(const QString& id, const QString& message)
    {
        const RunningTransfer transfer = m_running.take(id);
        if (ChatWindow* window = liveWindow(m_state, transfer.peer))
            window->clearTransferProgress(id);
        m_graph.dialogs->warning(m_graph.mainWindow.get(), Texts::tr("File transfer failed"), message);
    }

    // A cancelled transfer (by either side, or at sign-out) leaves no bar behind.
    void cancelled(const QString& id)
    {
        const RunningTransfer transfer = m_running.take(id);
        if (ChatWindow* window = liveWindow(m_state, transfer.peer)) {
            window->clearTransferProgress(id);
            window->setSendStatus(Texts::tr("File transfer cancelled"));
        }
    }

private:
    QHash<QString, RunningTransfer> m_running; // by transfer id
};

} // namespace

void connectTransferRouting(AppGraph& graph, RoutingState& state)
{
    FileTransferManager* transfers = graph.transfers.get();
    MainWindow* main = graph.mainWindow.get();
    auto* router = new TransferRouter(graph, state);

    // Queued: the question is modal, and asked from inside the session's
    // read handler it would hold back everything the server sends (more
    // offers included, which then queue up as question after question) until
    // the user answers.
    QObject::connect(
        transfers, &FileTransferManager::incomingOffer, main,
        [&graph, &state](const FileTransferOfferInfo& offer) { askAboutOffer(graph, state, offer); },
        Qt::QueuedConnection);
    // Said where the peer's conversation is open; a peer that repeats it
    // gets no modal box to stack.
    QObject::connect(transfers, &FileTransferManager::offerRefused, main,
                     [&state](const FileTransferOfferInfo& offer, const QString& message) {
                         if (ChatWindow* window = liveWindow(state, offer.peer))
                             window->setSendStatus(message);
                     });

    QObject::connect(transfers, &FileTransferManager::transferStarted, router, &TransferRouter::started);
    QObject::connect(transfers, &FileTransferManager::transferProgress, router, &TransferRouter::progressed);
    QObject::connect(transfers, &FileTransferManager::transferFinished, router, &TransferRouter::finished);
    QObject::connect(transfers, &FileTransferManager::transferFailed, router, &TransferRouter::failed);
    QObject::connect(transfers, &FileTransferManager::transferCancelled, router, &TransferRouter::cancelled);
}
