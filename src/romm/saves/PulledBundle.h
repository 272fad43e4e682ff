#pragma once

#include <QString>

namespace Zarvo {

/// The record that a save bundle came from the server and its files are not all restored yet.
/// It is written, durably, before the pulled file takes the bundle's place, and cleared only once
/// every file of the bundle is in its folder. While it stands the bundle is the server's copy, not
/// this device's save: nothing may pack over it, take it for an unsynced save or upload it, and
/// the next start of its game restores it before anything else. A process killed anywhere between
/// the pull and the restore so leaves a bundle that is restored, never one taken for the device's
/// own. Stateless, read from disk on every use; GUI thread.
class PulledBundle
{
public:
    enum class State {
        None,     ///< no record: the bundle, if any, is this device's own
        Awaiting, ///< the bundle holds the pulled file, still to be restored
        Stale,    ///< the pulled file never took the bundle's place; the record can go
    };

    static QString recordPathFor(const QString &bundlePath);

    /// Records, before the rename, that the file whose SHA-1 is `pulledSha1` is about to become
    /// the bundle at `bundlePath`.
    [[nodiscard]] static bool expect(const QString &bundlePath, const QString &pulledSha1,
                                     QString *error = nullptr);
    /// A record that cannot be read counts as awaiting: the bundle may be the server's copy.
    static State stateOf(const QString &bundlePath);
    static bool awaitsRestore(const QString &bundlePath)
    {
        return stateOf(bundlePath) == State::Awaiting;
    }
    /// Called once every file is restored, or the bundle is gone.
    [[nodiscard]] static bool clear(const QString &bundlePath, QString *error = nullptr);
};

} // namespace Zarvo
