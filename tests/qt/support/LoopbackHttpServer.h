#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

/// A small HTTP/1.1 server on 127.0.0.1 for tests: answers each path with a canned answer, or
/// holds every request until the test answers it (or never, for a timeout). Closes each
/// connection after its answer.
class LoopbackHttpServer final : public QObject {
    Q_OBJECT
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    explicit LoopbackHttpServer(QObject* parent = nullptr);

    /// http://127.0.0.1:<port><path>
    QUrl url(const QString& path = QStringLiteral("/config")) const;
    /// An address on 127.0.0.1 where nothing listens.
    static QUrl closedPortUrl();

    /// The answer for requests of `path`; unknown paths get 404.
    void setAnswer(const QString& path, Answer answer);
    /// From now on requests wait for answer() instead of the canned answers.
    void holdRequests(bool hold = true) { hold_ = hold; }
    /// Answers held request `index` (0 = the first request received).
    void answer(int index, const Answer& answer);

    int requestCount() const { return static_cast<int>(requests_.size()); }
    QByteArray requestPath(int index) const { return requests_.value(index).path; }
    QByteArray requestHeader(int index, const QByteArray& name) const;

signals:
    void requestReceived(int index);

private:
    struct Request {
        QByteArray path;
        QHash<QByteArray, QByteArray> headers;
        QPointer<QTcpSocket> socket;
    };
    void readFrom(QTcpSocket* socket);
    static void send(QTcpSocket* socket, const Answer& answer);

    QTcpServer* server_;
    QHash<QString, Answer> answers_;
    QList<Request> requests_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    bool hold_ = false;
};
