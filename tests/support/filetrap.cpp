/*
 * Creates a temporary directory holding a 64-byte file, then on Linux opens an inotify descriptor
 * that watches the directory for open and access events. `touches` drains whatever events queued
 * up since the previous call. If the directory or the file cannot be made, the constructor returns
 * early and `m_watch` stays -1, so `isValid` is false. Off Linux the descriptor also stays -1 and
 * `touches` always returns an empty list.
 */
#include "support/filetrap.h"

#include <QFile>

#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#include <unistd.h>
#endif

FileTrap::FileTrap()
{
    QFile file(path());
    if (!m_dir.isValid() || !file.open(QIODevice::WriteOnly))
        return;
    file.write(QByteArray(64, 'x'));
    file.close();
#ifdef Q_OS_LINUX
    // Non-blocking, so the read loop in `touches` ends on a failed read once the queue is empty
    // instead of waiting for more events.
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd >= 0)
        m_watch = inotify_add_watch(m_fd, QFile::encodeName(m_dir.path()).constData(), IN_OPEN | IN_ACCESS);
#endif
}

FileTrap::~FileTrap()
{
#ifdef Q_OS_LINUX
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

QStringList FileTrap::touches()
{
    QStringList found;
#ifdef Q_OS_LINUX
    if (m_fd < 0)
        return found;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            // Events vary in length: each header is followed by `len` bytes of name and padding.
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            const QString name = event->len ? QFile::decodeName(event->name) : QString();
            // Every mask without IN_OPEN is reported as "read".
            found << QStringLiteral("%1 %2").arg((event->mask & IN_OPEN) ? QStringLiteral("open") : QStringLiteral("read"),
                                                 name);
            // The next event starts `sizeof(inotify_event) + len` bytes further on.
            at += ssize_t(sizeof(inotify_event)) + event->len;
        }
    }
#endif
    return found;
}
