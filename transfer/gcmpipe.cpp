#include "transfer/gcmpipe.h"

#include <QMutex>
#include <QThreadPool>

#include <deque>

namespace {

// Blocks one turn on the pool may take before it queues itself again, so
// several transfers running at once share the threads.
constexpr int kBlocksPerTurn = 32;

// A pool of its own: nothing else waiting in the global pool can hold a
// transfer's cipher back. Torn down at exit, after waiting for a block still
// in hand.
Q_GLOBAL_STATIC(QThreadPool, cipherThreads)

} // namespace

// What the worker shares with the pipe. The worker keeps it alive while it
// holds a block, so the pipe may go at any time; `pipe` is cleared under the
// lock when it does, and only ever posted to under the lock.
struct GcmPipe::Shared {
    QMutex mutex;
    GcmStream stream;
    std::deque<QByteArray> input;
    std::deque<QByteArray> output;
    GcmPipe* pipe = nullptr;
    bool running = false;
    bool notified = false;
    bool cancelled = false;
    bool failed = false;
};

GcmPipe::GcmPipe(QObject* parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->pipe = this;
}

GcmPipe::~GcmPipe()
{
    cancel();
}

bool GcmPipe::startEncryption(const QByteArray& key, const QByteArray& nonce)
{
    return stream().startEncryption(key, nonce);
}

bool GcmPipe::startDecryption(const QByteArray& key, const QByteArray& nonce)
{
    return stream().startDecryption(key, nonce);
}

GcmStream& GcmPipe::stream()
{
    Q_ASSERT(isIdle());
    return m_shared->stream;
}

void GcmPipe::submit(QByteArray block)
{
    if (block.isEmpty())
        return;
    m_pendingBytes += block.size();
    const QMutexLocker lock(&m_shared->mutex);
    if (m_shared->cancelled)
        return;
    m_shared->input.push_back(std::move(block));
    if (!m_shared->running) {
        m_shared->running = true;
        cipherThreads()->start([shared = m_shared] { work(shared); });
    }
}

bool GcmPipe::take(QByteArray& block)
{
    const QMutexLocker lock(&m_shared->mutex);
    if (m_shared->output.empty())
        return false;
    block = std::move(m_shared->output.front());
    m_shared->output.pop_front();
    m_pendingBytes -= block.size();
    return true;
}

bool GcmPipe::hasFailed() const
{
    const QMutexLocker lock(&m_shared->mutex);
    return m_shared->failed;
}

void GcmPipe::cancel()
{
    const QMutexLocker lock(&m_shared->mutex);
    m_shared->cancelled = true;
    m_shared->pipe = nullptr;
    m_shared->input.clear();
    m_shared->output.clear();
}

void GcmPipe::deliver()
{
    {
        const QMutexLocker lock(&m_shared->mutex);
        m_shared->notified = false;
        // Posted before the cancel, delivered after it.
        if (m_shared->cancelled)
            return;
    }
    emit outputReady();
}

void GcmPipe::work(const std::shared_ptr<Shared>& shared)
{
    QMutexLocker lock(&shared->mutex);
    for (int turn = 0; turn < kBlocksPerTurn; ++turn) {
        if (shared->cancelled || shared->input.empty()) {
            shared->running = false;
            return;
        }
        QByteArray block = std::move(shared->input.front());
        shared->input.pop_front();
        lock.unlock();
        // In place: GCM output has the input's length, and the pipe handed
        // the block over, so nothing else holds its bytes.
        char* bytes = block.data();
        const bool transformed = shared->stream.update(bytes, block.size(), bytes);
        lock.relock();
        if (!transformed) {
            shared->failed = true;
            shared->input.clear();
        } else if (!shared->cancelled) {
            shared->output.push_back(std::move(block));
        }
        // One wake-up for everything that is ready until the pipe has looked.
        if (shared->pipe && !shared->notified) {
            shared->notified = true;
            QMetaObject::invokeMethod(shared->pipe, &GcmPipe::deliver, Qt::QueuedConnection);
        }
        if (shared->failed) {
            shared->running = false;
            return;
        }
    }
    if (shared->cancelled || shared->input.empty()) {
        shared->running = false;
        return;
    }
    cipherThreads()->start([shared] { work(shared); });
}
