/*
 * Speaks enough HTTP/1.1 over QTcpServer to imitate a RomM API, driven by socket signals. Bytes
 * gather on the socket until serve finds a whole request; respond logs it and picks a fault or the
 * normal answer; send writes the result, after which the connection may take its next request. The
 * normal answer tries added routes first, then identifies the caller, checks CSRF and calls route,
 * where the order of the tests decides what works without signing in. Sessions, CSRF tokens,
 * faults and the request log are shared by all connections.
 */
#include "support/romm/RommStandIn.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Zarvo::Test {

namespace {

// The generator fills whole 32-bit words, so `bytes` must be a multiple of four or the last bytes
// stay uninitialised. The text is twice as long: 20 bytes give 40 digits.
QByteArray randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), bytes / 4);
    return raw.toHex();
}

QByteArray reasonPhrase(int status)
{
    static const QHash<int, QByteArray> phrases{
        {200, "OK"},
        {206, "Partial Content"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {411, "Length Required"},
        {413, "Content Too Large"},
        {416, "Range Not Satisfiable"},
        {422, "Unprocessable Entity"},
        {500, "Internal Server Error"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
    };
    // An unlisted status still gets a phrase, so the status line keeps its three parts.
    return phrases.value(status, "Status");
}

bool isWrite(const QByteArray &method)
{
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// Connection state, kept on the socket so that it dies with it.
constexpr const char *kBuffer = "standInBuffer";
// True from the moment a request is taken up until its answer is written. Requests that arrive
// meanwhile wait in the buffer, which keeps answers in request order.
constexpr const char *kBusy = "standInBusy";

} // namespace

QByteArray RommStandIn::Request::cookie(const QByteArray &name) const
{
    const QList<QByteArray> pairs = header("cookie").split(';');
    for (const QByteArray &pair : pairs) {
        const QByteArray trimmed = pair.trimmed();
        const qsizetype eq = trimmed.indexOf('=');
        // The first match wins, and only the first "=" splits the pair, so a value may contain
        // more of them. A missing cookie and an empty one both come back empty.
        if (eq > 0 && trimmed.left(eq) == name)
            return trimmed.mid(eq + 1);
    }
    return {};
}

QStringList RommStandIn::Request::queryValues(const QString &key) const
{
    // Done on the raw text, because after decoding a blank and a real plus look alike: "a+b%2Bc"
    // becomes "a%20b%2Bc" and then "a b+c".
    QByteArray raw = rawQuery;
    raw.replace('+', "%20");
    return QUrlQuery(QString::fromLatin1(raw)).allQueryItemValues(key, QUrl::FullyDecoded);
}

std::optional<QString> RommStandIn::Request::queryValue(const QString &key) const
{
    // Like the server, the last of repeated items wins.
    const QStringList values = queryValues(key);
    if (values.isEmpty())
        return std::nullopt;
    return values.last();
}

RommStandIn::Response RommStandIn::Response::json(const QJsonValue &value, int status)
{
    // QJsonDocument takes only an array or an object at the top. Any other value is wrapped in an
    // array and the brackets are cut off again: 5 is written as "[5]" and sent as "5".
    QByteArray body;
    if (value.isArray())
        body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else if (value.isObject())
        body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else if (value.isNull())
        body = "null";
    else
        body = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    return {status, {{"Content-Type", "application/json"}}, body};
}

RommStandIn::Response RommStandIn::Response::text(const QByteArray &body, int status,
                                                  const QByteArray &type)
{
    return {status, {{"Content-Type", type}}, body};
}

RommStandIn::Response RommStandIn::Response::detail(int status, const QString &text)
{
    return json(QJsonObject{{u"detail"_s, text}}, status);
}

RommStandIn::Response RommStandIn::Response::invalid(const QString &where, const QString &name,
                                                     const QString &message)
{
    const QJsonObject item{
        {u"type"_s, u"value_error"_s},
        {u"loc"_s, QJsonArray{where, name}},
        {u"msg"_s, message},
    };
    return json(QJsonObject{{u"detail"_s, QJsonArray{item}}}, 422);
}

RommStandIn::RommStandIn(QObject *parent)
    : QObject(parent)
{
    // Differs for each instance, so a test has to read it through token().
    m_token = u"rmm_"_s + QString::fromLatin1(randomHex(20));
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &RommStandIn::accept);
}

RommStandIn::~RommStandIn() = default;

bool RommStandIn::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

void RommStandIn::close()
{
    // Has to come before the server closes: port() asks the server only while it listens and
    // otherwise returns this kept value.
    m_port = port();
    m_server->close();
    // Accepted sockets are children of the server. Aborting one emits disconnected, which only
    // schedules its deletion, so the pointers in this list stay valid through the loop.
    const QList<QTcpSocket *> sockets = m_server->findChildren<QTcpSocket *>();
    for (QTcpSocket *socket : sockets)
        socket->abort();
}

quint16 RommStandIn::port() const
{
    // Zero before the first listen; after close() the old port, so url() still names the address
    // that clients were given.
    return m_server->isListening() ? m_server->serverPort() : m_port;
}

QUrl RommStandIn::url() const
{
    return QUrl(u"http://localhost:%1"_s.arg(port()));
}

void RommStandIn::addRoute(Route route)
{
    // Routes are asked in the order they were added, and the first that answers ends the search.
    m_routes.append(std::move(route));
}

void RommStandIn::addFault(const Fault &fault)
{
    m_faults.append(fault);
}

void RommStandIn::clearFaults()
{
    m_faults.clear();
}

void RommStandIn::addDevice(const QString &deviceId)
{
    m_devices.append(deviceId);
}

void RommStandIn::addAsset(const QString &path, const QByteArray &bytes)
{
    m_assets.insert(path, bytes);
}

void RommStandIn::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        // The socket takes its buffered bytes and any trickle timer with it, as both belong to it.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void RommStandIn::serve(QTcpSocket *socket)
{
    // Runs for new bytes and again once an answer is finished, when the stored bytes alone may
    // hold the next request. The buffer is saved before the busy check so that bytes arriving
    // during an answer are kept.
    QByteArray buffer = socket->property(kBuffer).toByteArray() + socket->readAll();
    socket->setProperty(kBuffer, buffer);
    if (socket->property(kBusy).toBool())
        return;

    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    // Splitting at the line feed leaves a carriage return on the lines, which the trimming below
    // removes.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    if (start.size() != 3) {
        send(socket, Response::text("bad request line", 400), -1);
        socket->disconnectFromHost();
        return;
    }
    Request request;
    request.method = start[0];
    const QByteArray target = start[1];
    // Split before decoding, so an encoded question mark stays in the path: "/a%3Fb?c=1" gives the
    // path "/a?b" and the query "c=1".
    const qsizetype mark = target.indexOf('?');
    request.path = QUrl::fromPercentEncoding(mark < 0 ? target : target.left(mark));
    request.rawQuery = mark < 0 ? QByteArray() : target.mid(mark + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Skips lines without a name. When a header is repeated, the last one replaces those
        // before it.
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(),
                                   line.mid(colon + 1).trimmed());
    }
    // Only Content-Length tells this parser where a body ends, so a chunked request is refused and
    // the connection closed.
    if (request.header("transfer-encoding").contains("chunked")) {
        send(socket, Response::detail(411, u"Length Required"_s), -1);
        socket->disconnectFromHost();
        return;
    }
    // A missing header reads as 0, so such a request ends at its blank line.
    const qint64 length = request.header("content-length").toLongLong();
    if (request.method == "POST" && request.path == "/api/saves"_L1 && length > m_maxUploadBytes) {
        // Refused before the body is read, as a proxy in front of the server would.
        m_requests.append(request);
        emit requestReceived();
        Response tooLarge = Response::detail(413, u"File too large"_s);
        tooLarge.headers.append(std::pair<QByteArray, QByteArray>{"Connection", "close"});
        send(socket, tooLarge, -1);
        // The refused request is still in the buffer. Without this flag, more of its body arriving
        // would make serve parse, log and refuse it again.
        socket->setProperty(kBusy, true);
        socket->disconnectFromHost();
        return;
    }
    // The 4 is the blank line's "\r\n\r\n". With the head ending at 100 and a length of 20, the
    // request is whole at 124 bytes; until then the next readyRead tries again.
    if (buffer.size() < headEnd + 4 + length)
        return;
    request.body = buffer.mid(headEnd + 4, length);
    // Whatever follows the body starts the next request. It must be stored before respond, which
    // can call serve again at once and would otherwise find this same request.
    socket->setProperty(kBuffer, buffer.mid(headEnd + 4 + length));
    respond(socket, request);
}

void RommStandIn::respond(QTcpSocket *socket, const Request &request)
{
    // Logged before a fault is chosen, so requests that are hung up on count too, and a slot on
    // the signal finds this request last in the list.
    m_requests.append(request);
    emit requestReceived();

    const Fault *fault = nullptr;
    // Only the fault that acts is counted down. With `times` at 2 it acts twice, then stays at 0
    // and is passed over, letting a later match act; a negative value is never counted.
    for (Fault &candidate : m_faults) {
        if (candidate.times == 0 || !request.path.startsWith(candidate.pathPrefix)
            || (!candidate.method.isEmpty() && candidate.method != request.method))
            continue;
        if (candidate.times > 0)
            --candidate.times;
        fault = &candidate;
        break;
    }

    if (fault && fault->hangUp) {
        socket->disconnectFromHost();
        return;
    }

    Response response;
    qint64 cutAfter = -1;
    int delay = 0;
    int trickle = 0;
    // These three replace the answer, in this order of precedence, so answer() does not run and a
    // faulted sign-in or upload changes nothing on the server. Delay, cut and trickle apply to
    // whichever response results.
    if (fault && fault->status > 0) {
        response =
            Response::text("<html><body><h1>" + reasonPhrase(fault->status) + "</h1></body></html>",
                           fault->status, "text/html");
    } else if (fault && fault->html) {
        response = Response::text("<!DOCTYPE html><html><head><title>Sign in</title></head>"
                                  "<body><form action=\"/login\"></form></body></html>",
                                  200, "text/html");
    } else if (fault && fault->redirectTo.isValid()) {
        // A relative target is resolved against this server, so "/login" becomes an absolute
        // address on localhost; an absolute one stays as given.
        response.status = fault->redirectStatus;
        response.headers.append(std::pair<QByteArray, QByteArray>{
            "Location", url().resolved(fault->redirectTo).toEncoded()});
    } else {
        response = answer(request);
    }
    if (fault) {
        cutAfter = fault->cutAfter;
        delay = fault->delayMs;
        trickle = fault->trickleMs;
    }

    // The endless and declared-length endings never clear this, so their connection serves no
    // further request. Both come after answer(), whose effects, such as a new session, have
    // already happened.
    socket->setProperty(kBusy, true);
    if (fault && fault->endless)
        return sendEndlessly(socket);
    if (fault && fault->declaredLength >= 0) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(fault->declaredLength) + "\r\n\r\n");
        return;
    }
    const QPointer<QTcpSocket> guarded(socket);
    // Holds copies of the fault's values, since the delivery may run after clearFaults() has
    // removed the fault itself.
    auto deliver = [this, guarded, response, cutAfter, trickle] {
        if (!guarded)
            return;
        send(guarded, response, cutAfter, trickle);
        if (trickle > 0)
            return; // the last part frees the connection
        // disconnectFromHost sends what is already written before it closes, so the peer does
        // receive the part before the cut.
        if (cutAfter >= 0) {
            guarded->disconnectFromHost();
            return;
        }
        guarded->setProperty(kBusy, false);
        // A request that came in during the answer raised no further readyRead to be served by, so
        // it is taken up here.
        if (!guarded->property(kBuffer).toByteArray().isEmpty())
            serve(guarded);
    };
    // With the socket as context, the delivery is dropped if the peer leaves and the socket is
    // deleted during the delay.
    if (delay > 0)
        QTimer::singleShot(delay, socket, deliver);
    else
        deliver();
}

void RommStandIn::send(QTcpSocket *socket, const Response &response, qint64 cutAfter, int trickleMs)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
                    + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    // States the full size even when the body is cut, which is how the peer notices: with 1000
    // bytes and a cut at 100 it waits for 900 that never come.
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
    if (trickleMs > 0) {
        socket->write(head);
        // Rounded up, so there are at most eight parts: 100 bytes go as seven parts of 13 and one
        // of 9. The minimum of 1 lets an empty body finish on the first tick.
        const qsizetype part = std::max<qsizetype>(1, (response.body.size() + 7) / 8);
        auto *timer = new QTimer(socket);
        timer->setInterval(trickleMs);
        connect(timer, &QTimer::timeout, socket,
                [this, socket, timer, body = response.body, part, sent = qsizetype(0)]() mutable {
                    socket->write(body.mid(sent, part));
                    sent += part;
                    if (sent < body.size())
                        return;
                    // Deleted later because the timer's own signal is running this lambda. The
                    // connection is freed before the check for waiting bytes, as serve returns
                    // early while it is busy.
                    timer->deleteLater();
                    socket->setProperty(kBusy, false);
                    if (!socket->property(kBuffer).toByteArray().isEmpty())
                        serve(socket);
                });
        timer->start();
        return;
    }
    // One write: headers and body in two would meet Nagle's delay and the peer's delayed ACK.
    socket->write(head + (cutAfter >= 0 ? response.body.left(cutAfter) : response.body));
}

void RommStandIn::sendEndlessly(QTcpSocket *socket)
{
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n");
    // Fed as the peer reads, so the stream outruns any reader that keeps what it gets, while this
    // side holds no more than a few chunks.
    static const QByteArray chunk = [] {
        // One HTTP chunk: the size in hex, here 10000 for 65536 bytes, then the data. The
        // zero-size chunk that would end the body is never sent.
        const QByteArray data(64 * 1024, 'x');
        return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
    }();
    const auto feed = [socket] {
        while (socket->bytesToWrite() < 4 * chunk.size())
            socket->write(chunk);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, feed);
    // The first round has to be started by hand, since bytesWritten comes only after something was
    // written.
    feed();
}

RommStandIn::Identity RommStandIn::identify(const Request &request) const
{
    Identity who;
    const QByteArray session = request.cookie("romm_session");
    // A known session wins over an Authorization header. An unknown one counts as no credentials
    // and falls through, whereas a wrong header below is marked as rejected.
    if (!session.isEmpty() && m_sessions.contains(session))
        return {Identity::Cookie, m_sessions.value(session), false};

    const QByteArray authorization = request.header("authorization");
    if (authorization.startsWith("Bearer ")) {
        if (QString::fromUtf8(authorization.mid(7)) == m_token)
            return {Identity::Bearer, m_username, false};
        return {Identity::Bearer, {}, true};
    }
    if (authorization.startsWith("Basic ")) {
        const QByteArray pair = QByteArray::fromBase64(authorization.mid(6));
        if (pair == (m_username + u':' + m_password).toUtf8())
            return {Identity::Basic, m_username, false};
        return {Identity::Basic, {}, true};
    }
    return who;
}

RommStandIn::Response RommStandIn::answer(const Request &request)
{
    // A hook's response goes out as it is: no sign-in or CSRF check comes before it, and no
    // cookies are added.
    for (const Route &hook : std::as_const(m_routes)) {
        if (auto response = hook(request))
            return *response;
    }

    const Identity who = identify(request);
    const bool underHeader = who.kind == Identity::Bearer || who.kind == Identity::Basic;
    QList<std::pair<QByteArray, QByteArray>> cookies;

    // CSRF protection holds for everything but header credentials; its cookie is issued when
    // missing or bound to another user, so it changes at sign-in.
    if (!underHeader) {
        const QByteArray csrf = request.cookie("romm_csrftoken");
        if (isWrite(request.method)
            && (csrf.isEmpty() || !m_csrfTokens.contains(csrf)
                || request.header("x-csrftoken") != csrf))
            return Response::text("CSRF token verification failed", 403);
        // The fallback "\n" matches no user. An empty fallback would equal the anonymous user's
        // name, and a token this server never issued would then be kept instead of replaced.
        if (csrf.isEmpty() || m_csrfTokens.value(csrf, u"\n"_s) != who.user) {
            const QByteArray fresh = randomHex(16);
            m_csrfTokens.insert(fresh, who.user);
            cookies.append(std::pair<QByteArray, QByteArray>{
                "Set-Cookie", "romm_csrftoken=" + fresh + "; Path=/; SameSite=Lax"});
        }
    }

    Response response = route(request, who);
    // Renews the session cookie on success. The session is looked up again because route may just
    // have run logout, and renewing then would undo the cookie removal that logout sends.
    if (who.kind == Identity::Cookie && response.status < 400
        && m_sessions.contains(request.cookie("romm_session")))
        cookies.append(std::pair<QByteArray, QByteArray>{
            "Set-Cookie", "romm_session=" + request.cookie("romm_session")
                              + "; HttpOnly; Max-Age=1209600; Path=/; SameSite=Lax"});
    response.headers += cookies;
    return response;
}

RommStandIn::Response RommStandIn::route(const Request &request, const Identity &who)
{
    const QString &path = request.path;
    const QByteArray &method = request.method;
    if (path.startsWith("/assets/"_L1)) {
        if (!m_assets.contains(path))
            return Response::detail(404, u"Not Found"_s);
        return Response::text(m_assets.value(path), 200, "application/octet-stream");
    }
    // Everything outside the API gets the application page, whatever the method, so a client that
    // asks the wrong path sees HTML with status 200.
    if (!path.startsWith("/api/"_L1) && path != "/api"_L1)
        return Response::text("<!DOCTYPE html><html><head><title>RomM</title></head>"
                              "<body><div id=\"app\"></div></body></html>",
                              200, "text/html");
    if (path == "/api/heartbeat"_L1 && method == "GET")
        return heartbeat();
    if (path == "/api/login"_L1 && method == "POST")
        return login(request);

    // All that is handled above works without signing in; everything below needs a user. Rejected
    // credentials also leave the user empty, so they are tested first to get their own message.
    if (who.rejected)
        return Response::detail(401, u"Invalid credentials"_s);
    if (who.user.isEmpty())
        return Response::detail(401, u"Not authenticated"_s);

    // "/api/roms/12/content/a.zip" splits into api, roms, 12, content and a.zip, so the id is at
    // index 2. A shorter path yields an empty text there, and isNumber stays false.
    const QStringList parts = path.mid(1).split(u'/');
    bool isNumber = false;
    const qint64 id = parts.value(2).toLongLong(&isNumber);
    if (method == "GET") {
        if (path == "/api/platforms"_L1)
            return platformsList();
        if (path == "/api/collections"_L1)
            return collectionsList(false, request);
        if (path == "/api/collections/virtual"_L1)
            return collectionsList(true, request);
        if (path == "/api/users/me"_L1)
            return currentUser(who);
        if (path == "/api/roms"_L1)
            return romsList(request);
        if (path == "/api/saves"_L1)
            return savesList(request, who);
        if (parts.size() == 3 && parts[1] == "roms"_L1 && isNumber)
            return romObject(id);
        // At least four parts, because a file name may follow "content"; the saves route below
        // takes exactly four.
        if (parts.size() >= 4 && parts[1] == "roms"_L1 && isNumber && parts[3] == "content"_L1)
            return romContent(id, request);
        if (parts.size() >= 4 && parts[1] == "firmware"_L1 && isNumber && parts[3] == "content"_L1)
            return firmwareContent(id, request);
        if (parts.size() == 4 && parts[1] == "saves"_L1 && isNumber && parts[3] == "content"_L1)
            return saveContent(id, who);
    }
    if (method == "POST") {
        if (path == "/api/logout"_L1)
            return logout(request);
        if (path == "/api/saves"_L1)
            return uploadSave(request, who);
    }
    // A known path with a method not handled above ends here as well, as 404 and not 405.
    return Response::detail(404, u"Not Found"_s);
}

RommStandIn::Response RommStandIn::login(const Request &request)
{
    const Identity who = identify(request);
    // Only a correct Basic header signs in; a bearer token gets the same 401 as a wrong password.
    if (who.kind != Identity::Basic || who.rejected)
        return Response::detail(401, u"Invalid credentials"_s);
    const QByteArray session = randomHex(16);
    // identify only checks that the value is present here. Max-Age, two weeks in seconds, is an
    // instruction to the client.
    m_sessions.insert(session, who.user);
    Response response = Response::json(QJsonObject{{u"msg"_s, u"Successfully logged in"_s}});
    response.headers.append(std::pair<QByteArray, QByteArray>{
        "Set-Cookie",
        "romm_session=" + session + "; HttpOnly; Max-Age=1209600; Path=/; SameSite=Lax"});
    return response;
}

RommStandIn::Response RommStandIn::logout(const Request &request)
{
    // Does nothing for a caller without a session cookie, who still gets the success answer. The
    // past date and zero Max-Age below make the client drop its copy.
    m_sessions.remove(request.cookie("romm_session"));
    Response response = Response::json(QJsonValue::Null);
    response.headers.append(std::pair<QByteArray, QByteArray>{
        "Set-Cookie",
        "romm_session=\"\"; expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; Path=/"});
    return response;
}

RommStandIn::Response RommStandIn::heartbeat() const
{
    // The version is read at each call, so setVersion shows in the next heartbeat without a
    // restart.
    return Response::json(QJsonObject{
        {u"SYSTEM"_s, QJsonObject{{u"VERSION"_s, version()}, {u"SHOW_SETUP_WIZARD"_s, false}}},
        {u"WATCHER"_s, QJsonObject{{u"ENABLED"_s, false}}},
    });
}

RommStandIn::Response RommStandIn::currentUser(const Identity &who) const
{
    // Only the name depends on the caller, and route has already refused callers without one.
    return Response::json(QJsonObject{
        {u"id"_s, 1},
        {u"username"_s, who.user},
        {u"email"_s, QJsonValue::Null},
        {u"enabled"_s, true},
        {u"role"_s, u"admin"_s},
        {u"avatar_path"_s, u""_s},
    });
}

} // namespace Zarvo::Test
