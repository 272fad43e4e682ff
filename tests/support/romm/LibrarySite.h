#pragma once

#include "support/romm/RommStandIn.h"

namespace Zarvo::Test {

// The stand-in RomM server with a small single-page web interface of our own in RomM's shape:
// a library of game cards, a detail page per game, play routes, a sign-in, and downloads. Its
// API is the stand-in's own. Runs on the thread that creates it.
class LibrarySite
{
public:
    LibrarySite();

    RommStandIn server;

    /// Adds the site's pages to `server`, in front of its API.
    static void serveOn(RommStandIn &server);

    /// The address of `path` on this site.
    [[nodiscard]] QUrl url(const QString &path = QStringLiteral("/")) const;
};

} // namespace Zarvo::Test
