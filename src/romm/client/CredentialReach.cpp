/*
 * Judges whether credentials from one address may go to another: host and port are compared first,
 * and the schemes decide only between addresses that agree on both.
 */
#include "romm/client/CredentialReach.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// An explicit default port names the same server as none: http://host:80 is http://host.
int portOf(const QUrl &url)
{
    const int defaultPort = url.scheme() == "https"_L1 ? 443 : url.scheme() == "http"_L1 ? 80 : -1;
    const int port = url.port();
    return port == defaultPort ? -1 : port;
}

} // namespace

CredentialReach credentialReach(const QUrl &obtainedAt, const QUrl &target)
{
    // Two empty hosts would compare equal, so an empty target is ruled out first.
    if (target.host().isEmpty()
        || target.host().compare(obtainedAt.host(), Qt::CaseInsensitive) != 0
        || portOf(target) != portOf(obtainedAt))
        return CredentialReach::Elsewhere;
    const QString from = obtainedAt.scheme().toLower();
    const QString to = target.scheme().toLower();
    if (from == to || (from == "http"_L1 && to == "https"_L1))
        return CredentialReach::Same;
    return from == "https"_L1 ? CredentialReach::Downgraded : CredentialReach::Elsewhere;
}

} // namespace Zarvo
