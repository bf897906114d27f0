/*
 * Serves canned HTTP replies on loopback. Each accepted socket gets a readyRead handler that
 * buffers input until the end of the headers, then looks the request path up in `m_replies`. It
 * writes a whole response with "Connection: close" and disconnects. Each path is appended to
 * `m_requested` and emitted through `requested` after the reply is written.
 */
#include "support/localhttpserver.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

LocalHttpServer::LocalHttpServer(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection())
            serve(socket);
    });
    // No port is given, so the system picks one; `url` reads it back through `serverPort`.
    m_server->listen(QHostAddress::LocalHost);
}

LocalHttpServer::~LocalHttpServer() = default;

bool LocalHttpServer::isListening() const
{
    return m_server->isListening();
}

QUrl LocalHttpServer::url(const QString& path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_server->serverPort());
    url.setPath(path);
    return url;
}

void LocalHttpServer::serve(QTcpSocket* socket)
{
    // Shared so the lambda keeps partial reads across readyRead calls for as long as the
    // connection lives.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        *buffer += socket->readAll();
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // The path is the second space-separated token of the request line: "GET /a HTTP/1.1"
        // gives "/a". A line with no second token yields an empty path.
        const QByteArray requestLine = buffer->left(buffer->indexOf("\r\n"));
        const QString path = QString::fromLatin1(requestLine.split(' ').value(1));
        m_requested << path;
        // A path without a canned reply gets 404 with body "missing".
        const Reply reply = m_replies.value(path, Reply{404, "missing"});
        const QByteArray reason = reply.status == 200 ? "OK" : (reply.status == 404 ? "Not Found" : "Error");
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason + "\r\n";
        out += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(reply.body.size())
            + "\r\nConnection: close\r\n\r\n" + reply.body;
        socket->write(out);
        socket->disconnectFromHost();
        emit requested(path);
    });
    // The socket deletes itself once the peer or the server side has disconnected.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}
