#pragma once

class QUrl;

namespace Zarvo {

/// How far credentials obtained at one address may travel. They belong to its scheme, host and
/// port: the address of a server the user types, and every redirect a server answers, are
/// judged by this one rule.
enum class CredentialReach {
    Same,       ///< same host and port, same scheme or from http to https: they may be sent
    Downgraded, ///< same host and port, but no longer https: held back until it is again
    Elsewhere,  ///< another host or port, or no host: never sent
};

CredentialReach credentialReach(const QUrl &obtainedAt, const QUrl &target);

} // namespace Zarvo
