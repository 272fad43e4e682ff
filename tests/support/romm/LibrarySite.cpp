#include "support/romm/LibrarySite.h"

#include <QFile>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace Zarvo::Test {

namespace {

// Read anew for each request; a file that cannot be opened gives an empty body, which the route
// still sends with status 200.
QByteArray siteFile(const QString &name)
{
    QFile file(QStringLiteral(ZARVO_LIBRARY_SITE_DIR "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

RommStandIn::Response download(const QByteArray &body, const QByteArray &fileName)
{
    RommStandIn::Response response =
        RommStandIn::Response::text(body, 200, "application/octet-stream");
    response.headers.append({"Content-Disposition", "attachment; filename=\"" + fileName + '"'});
    return response;
}

} // namespace

LibrarySite::LibrarySite()
{
    if (!server.listen())
        qFatal("LibrarySite: the stand-in server cannot listen");
    serveOn(server);
}

void LibrarySite::serveOn(RommStandIn &server)
{
    // Stored inside the server it refers to, so the reference lasts as long as the route. Added
    // routes run before the sign-in check, so these pages load for anyone.
    server.addRoute([&server](const RommStandIn::Request &request)
                        -> std::optional<RommStandIn::Response> {
        const QString &path = request.path;
        if (path == u"/assets/app.js")
            return RommStandIn::Response::text(siteFile(u"app.js"_s), 200, "text/javascript");
        // The shelf chunk, its style sheet and its font, under names that change with their
        // content as a bundler gives them.
        if (path == u"/assets/shelf-4d5e6f70.js")
            return RommStandIn::Response::text(siteFile(u"shelf-4d5e6f70.js"_s), 200,
                                               "text/javascript");
        if (path == u"/assets/shelf-9a8b7c6d.css")
            return RommStandIn::Response::text(siteFile(u"shelf-9a8b7c6d.css"_s), 200, "text/css");
        if (path == u"/fonts/shelf-face-0c1d2e3f.ttf") {
            QFile font(QStringLiteral(ZARVO_LIBRARY_SITE_FONT));
            return RommStandIn::Response::text(
                font.open(QIODevice::ReadOnly) ? font.readAll() : QByteArray(), 200, "font/ttf");
        }
        if (path == u"/frame")
            return RommStandIn::Response::text(siteFile(u"frame.html"_s), 200,
                                               "text/html; charset=utf-8");
        if (path == u"/qwebchannel.js") {
            QFile file(u":/qtwebchannel/qwebchannel.js"_s);
            return RommStandIn::Response::text(file.open(QIODevice::ReadOnly) ? file.readAll()
                                                                              : QByteArray(),
                                               200, "text/javascript");
        }
        // The browser asks for it by itself; the interface names it nowhere.
        if (path == u"/favicon.ico") {
            static const QByteArray icon =
                QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                                    "1f15c4890000000d49444154789c6300010000050001"
                                    "0d0a2db40000000049454e44ae426082");
            return RommStandIn::Response::text(icon, 200, "image/png");
        }
        if (path == u"/files/notes.txt")
            return download("notes", "notes.txt");
        // Games of the page that the server's library does not hold still download.
        static const QRegularExpression content(u"^/api/roms/(\\d+)/content/"_s);
        // A game the server holds falls through to nullopt below and its real content route; an
        // unknown id gets 4096 filler bytes.
        if (const auto match = content.match(path);
            match.hasMatch() && !server.rom(match.captured(1).toLongLong()))
            return download(QByteArray(4096, 'g'), "game.zip");
        // Has to follow the fixed asset paths above, or they would be declined too. A path such as
        // /rom/5 passes it and gets the index page.
        if (path.startsWith(u"/api/") || path.startsWith(u"/assets/"))
            return std::nullopt;
        return RommStandIn::Response::text(siteFile(u"index.html"_s), 200,
                                           "text/html; charset=utf-8");
    });
}

QUrl LibrarySite::url(const QString &path) const
{
    QUrl address = server.url();
    address.setPath(path);
    return address;
}

} // namespace Zarvo::Test
