#pragma once

#include <QString>

// The two checks for text from outside (a server, an archive, a request) that becomes part of a
// path. Every such text passes one of them, so that a mend of a rule reaches every caller.

namespace Zarvo {

/// The rules a relative path is judged by, after where it comes from.
enum class PathRules {
    /// A URL path, or a path taken from one. The server folds a "." segment away after the check,
    /// so there it only serves to hide what the path reaches; no stored file has a control
    /// character in its name.
    Url,
    /// An entry path in an archive. Tools that pack a folder given as "." name every entry "./x",
    /// and a name may hold any character but NUL, as a file name here may: macOS keeps a folder's
    /// icon in a file named "Icon\r", and archives made there carry it.
    Archive,
};

/// Whether `folder + '/' + path` stays below the folder and names what it seems to: `path` is not
/// empty, has no NUL (nor other control character, for `Url`), does not begin with a separator or
/// a drive ("D:", or any colon in second place), has no ".." segment (nor ".", for `Url`) and no
/// segment longer than a file name can be. A backslash counts as a separator. A `Url` path is
/// judged once more percent-decoded, since whoever serves it decodes it again; an archive entry is
/// judged as it stands, since its name is written to disk as stored.
[[nodiscard]] bool isSafeRelativePath(QStringView path, PathRules rules = PathRules::Url);

/// How far a name from outside is changed.
enum class FileNameRules {
    /// Only what would make it more or less than one segment of this system's file systems.
    Segment,
    /// Also what FAT and Windows refuse, for files that may sit on a memory card: the characters
    /// \ / : * ? " < > | (which become "_"), trailing dots and blanks (which are removed), and
    /// the device names CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 before the first dot
    /// (prefixed with "_").
    Portable,
};

/// `name` as exactly one file name: separators and control characters become "_", and so do the
/// dots of "." and ".." (`Segment`); `Portable` removes trailing dots and blanks instead (so "."
/// and ".." come back empty). A name longer than a file name can be is cut to fit, keeping its
/// suffix. Ordinary names come back unchanged, and the result is empty only where nothing usable
/// is left: the caller chooses what stands in for it.
[[nodiscard]] QString safeFileName(const QString &name,
                                   FileNameRules rules = FileNameRules::Segment);

/// Whether `name` is a file name from outside that can be used as it stands.
[[nodiscard]] bool isSafeFileName(const QString &name);

} // namespace Zarvo
