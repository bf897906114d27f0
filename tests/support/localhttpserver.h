#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

// A minimal plain-HTTP/1.1 server on 127.0.0.1: answers each path with a
// canned reply (404 for others), one request per connection, and records the
// paths asked for.
class LocalHttpServer : public QObject
{
    Q_OBJECT
public:
    struct Reply
    {
        int status = 200;
        QByteArray body;
    };

    explicit LocalHttpServer(QObject* parent = nullptr);
    ~LocalHttpServer() override;

    bool isListening() const;
    // http://127.0.0.1:<port> followed by path.
    QUrl url(const QString& path = QStringLiteral("/")) const;

    void setReply(const QString& path, const Reply& reply) { m_replies.insert(path, reply); }
    QStringList requestedPaths() const { return m_requested; }

signals:
    void requested(const QString& path);

private:
    void serve(QTcpSocket* socket);

    QTcpServer* m_server;
    QHash<QString, Reply> m_replies;
    QStringList m_requested;
};
