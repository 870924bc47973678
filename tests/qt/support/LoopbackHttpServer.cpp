/*
 * Runs on the event loop of its own thread: a connection's bytes gather in buffers_ until the
 * blank line that ends the header, then the request is recorded and answered from answers_. While
 * requests are held, they just stay in requests_ until answer() is called with their index. The
 * test must therefore keep the event loop turning while a client waits.
 */
#include "LoopbackHttpServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

LoopbackHttpServer::LoopbackHttpServer(QObject* parent)
    : QObject(parent)
    , server_(new QTcpServer(this))
{
    // Port 0 lets the system pick a free port, so servers running side by side do not collide.
    if (!server_->listen(QHostAddress::LocalHost, 0))
        qFatal("LoopbackHttpServer: cannot listen on 127.0.0.1");
    connect(server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // Dropped with the socket, so a later socket at the same address starts with an empty
            // buffer.
            connect(socket, &QObject::destroyed, this, [this, socket] { buffers_.remove(socket); });
        }
    });
}

QUrl LoopbackHttpServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_->serverPort()).arg(path));
}

QUrl LoopbackHttpServer::closedPortUrl()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // Read before close(), after which serverPort() returns 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1/config").arg(port));
}

void LoopbackHttpServer::setAnswer(const QString& path, Answer answer)
{
    answers_.insert(path, std::move(answer));
}

QByteArray LoopbackHttpServer::requestHeader(int index, const QByteArray& name) const
{
    return requests_.value(index).headers.value(name.toLower());
}

void LoopbackHttpServer::readFrom(QTcpSocket* socket)
{
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    // A header may arrive in several pieces; an incomplete one stays buffered for the next
    // readyRead.
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    buffer.clear();
    Request request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(
                lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    request.socket = socket;
    // Recorded before the signal goes out, so a slot can already use the index.
    requests_.append(request);
    const int index = static_cast<int>(requests_.size()) - 1;
    if (!hold_) {
        const QString path = QString::fromLatin1(request.path);
        send(socket, answers_.value(path, Answer { 404, "not found", {} }));
    }
    emit requestReceived(index);
}

void LoopbackHttpServer::answer(int index, const Answer& answer)
{
    // The socket pointer turns null once the client has disconnected and the socket is deleted.
    if (index < 0 || index >= requests_.size() || !requests_[index].socket)
        return;
    send(requests_[index].socket, answer);
}

void LoopbackHttpServer::send(QTcpSocket* socket, const Answer& answer)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Canned\r\n";
    head += "Content-Type: application/json\r\n";
    head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    head += "Connection: close\r\n";
    for (const auto& [name, value] : answer.headers)
        head += name + ": " + value + "\r\n";
    socket->write(head + "\r\n" + answer.body);
    // Closes after the pending bytes are written, so the answer is not cut short.
    socket->disconnectFromHost();
}
