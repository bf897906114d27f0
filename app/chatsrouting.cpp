// The conversations page beyond this run's messages: its rows read back from
// the history at sign-on, the search through every stored message, the
// history export, bookmarks and the pinned and archived conversations.
#include "app/appgraph.h"
#include "app/conversationrouting.h"
#include "app/dialogs.h"
#include "app/offguithread.h"
#include "app/routing.h"
#include "app/routinggroup.h"
#include "app/routingstate.h"
#include "oscar/oscarclient.h"
#include "oscar/peerkey.h"
#include "storage/chathistory.h"
#include "ui/chatswindow.h"
#include "ui/chatwindow.h"
#include "ui/mainwindow.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>

namespace {

// The translation context of this file's texts.
struct Texts
{
    Q_DECLARE_TR_FUNCTIONS(ChatsRouting)
};

// A search reads this many matches at most, and the page lists the newest
// of them; a query as common as "a" would otherwise fill memory and the list.
constexpr int kSearchScanLimit = 2000;
constexpr int kHitsShown = 300;

void applyStored(AppGraph& graph, RoutingState& state, const QList<ChatHistoryConversation>& stored)
{
    QList<ChatsWindow::Conversation> rows;
    QStringList bookmarked;
    for (const ChatHistoryConversation& conversation : stored) {
        if (conversation.bookmarks > 0)
            bookmarked.append(conversation.peer);
        ChatsWindow::Conversation* row = &state.conversations.ensureRow(conversation.peer);
        // A message of this run is newer than anything read back.
        if (!row->lastTime.isValid() || row->lastTime < conversation.last.timestamp) {
            row->lastMessage = ConversationRouting::plainLine(conversation.last.text);
            row->lastTime = conversation.last.timestamp;
        }
        row->pinned = conversation.pinned;
        row->archived = conversation.archived;
        rows.append(*row);
    }
    ChatsWindow* page = graph.mainWindow->chatsPage;
    page->upsertConversations(rows);
    page->setBookmarkedPeers(bookmarked);
}

QList<ChatHistoryEntry> searchHistory(const QString& query, bool bookmarkedOnly)
{
    QList<ChatHistoryEntry> hits = ChatHistory::search(query, bookmarkedOnly ? 0 : kSearchScanLimit);
    if (bookmarkedOnly)
        hits.removeIf([](const ChatHistoryEntry& hit) { return !hit.bookmarked; });
    std::stable_sort(hits.begin(), hits.end(),
                     [](const ChatHistoryEntry& a, const ChatHistoryEntry& b) { return a.timestamp > b.timestamp; });
    if (hits.size() > kHitsShown)
        hits.resize(kHitsShown);
    return hits;
}

void exportHistory(AppGraph& graph)
{
    MainWindow* main = graph.mainWindow.get();
    const QString title = Texts::tr("Export History");
    const QString path = graph.dialogs->saveFile(main, title, QStringLiteral("orvelchat-history.jsonl"),
                                                 Texts::tr("JSON Lines (*.jsonl)"));
    if (path.isEmpty())
        return;
    struct Outcome
    {
        bool written = false;
        QString error;
    };
    runOffGuiThread(
        main,
        [path] {
            Outcome outcome;
            outcome.written = ChatHistory::exportTo(path, &outcome.error);
            return outcome;
        },
        [&graph, title, path](const Outcome& outcome) {
            const QString shown = QDir::toNativeSeparators(path);
            if (outcome.written)
                graph.dialogs->information(graph.mainWindow.get(), title,
                                           Texts::tr("History exported to %1").arg(shown));
            else
                graph.dialogs->warning(graph.mainWindow.get(), title,
                                       Texts::tr("Could not write %1:\n%2").arg(shown, outcome.error));
        });
}

// Reads the account's stored conversations into the page at each sign-on.
class ChatsRouter : public RoutingGroup
{
public:
    ChatsRouter(AppGraph& graph, RoutingState& state)
        : RoutingGroup(graph, state)
    {
    }

    // Every sign-on, a reconnect's included, reads the stored conversations
    // of the account (set as current by the account switch just before).
    void signedOn()
    {
        const int generation = ++m_generation;
        runOffGuiThread(this, [] { return ChatHistory::conversations(); },
                        [this, generation](const QList<ChatHistoryConversation>& stored) {
                            if (generation == m_generation)
                                applyStored(m_graph, m_state, stored);
                        });
    }

    // A read still running is the last account's: its answer is dropped.
    void signedOut() { ++m_generation; }

private:
    // Counts the reads of the stored conversations; an answer to an older
    // read (another account's, say) is dropped.
    int m_generation = 0;
};

} // namespace

void connectChatsWindow(AppGraph& graph, RoutingState& state, ChatWindow* window)
{
    Q_UNUSED(state);
    ChatsWindow* page = graph.mainWindow->chatsPage;
    // The mark is in the history already; the page asks again which
    // conversations hold one.
    QObject::connect(window, &ChatWindow::bookmarkChanged, page, [page] {
        runOffGuiThread(page, [] { return ChatHistory::conversations(); },
                        [page](const QList<ChatHistoryConversation>& stored) {
                            QStringList bookmarked;
                            for (const ChatHistoryConversation& conversation : stored) {
                                if (conversation.bookmarks > 0)
                                    bookmarked.append(conversation.peer);
                            }
                            page->setBookmarkedPeers(bookmarked);
                        });
    });
}

SessionSteps connectChatsRouting(AppGraph& graph, RoutingState& state)
{
    MainWindow* main = graph.mainWindow.get();
    ChatsWindow* page = main->chatsPage;
    auto* router = new ChatsRouter(graph, state);

    QObject::connect(page, &ChatsWindow::messageSearchRequested, main,
                     [page](const QString& query, bool bookmarkedOnly) {
                         runOffGuiThread(page, [query, bookmarkedOnly] { return searchHistory(query, bookmarkedOnly); },
                                         [page, query, bookmarkedOnly](const QList<ChatHistoryEntry>& hits) {
                                             page->showMessageHits(query, bookmarkedOnly, hits);
                                         });
                     });

    QObject::connect(page, &ChatsWindow::openMessageRequested, main,
                     [&graph, &state](const QString& peer, const QString& historyKey) {
                         if (ChatWindow* window = ConversationRouting::open(graph, state, peer))
                             window->showStoredMessage(historyKey);
                     });

    QObject::connect(page, &ChatsWindow::exportHistoryRequested, main, [&graph] { exportHistory(graph); });

    QObject::connect(page, &ChatsWindow::conversationFlagsRequested, main,
                     [&graph, &state](const QString& peer, bool pinned, bool archived) {
                         ChatsWindow::Conversation* row = state.conversations.findRow(peer);
                         if (!row)
                             return;
                         row->pinned = pinned;
                         row->archived = archived;
                         ChatHistory::setConversationFlags(peer, pinned, archived);
                         graph.mainWindow->chatsPage->upsertConversation(*row);
                     });

    SessionSteps steps;
    steps.signedOn = [router](const QString&) { router->signedOn(); };
    steps.signedOut = [router] { router->signedOut(); };
    return steps;
}
