#pragma once

#include "support/Failure.h"

#include <QFile>
#include <QString>

namespace Zarvo {

/// Streams a file under its name plus ".part" and renames it over the real name on commit().
/// Until then the old file is untouched, and a PartFile that is dropped leaves nothing behind.
/// Belongs to the thread that created it.
class PartFile
{
public:
    /// `Unsynced` skips the wait for the disk at finish(), for bulk output such as unpacked
    /// archives that a later step makes durable or can write again.
    enum class Durability { Synced, Unsynced };

    explicit PartFile(const QString &finalPath, Durability durability = Durability::Synced);
    ~PartFile();
    Q_DISABLE_COPY_MOVE(PartFile)

    /// Creates the folder and an empty part file.
    [[nodiscard]] bool open();
    /// After one failure every later write, and the commit, fail too.
    [[nodiscard]] bool write(QByteArrayView bytes);
    /// Syncs and closes the part file, for a caller that inspects it before committing.
    [[nodiscard]] bool finish();
    [[nodiscard]] bool commit();
    /// Leaves the part file on disk when this is dropped, for bytes worth keeping that could not
    /// get their name.
    void keep() { m_ownsPart = false; }

    QString partPath() const { return m_file.fileName(); }
    QString errorString() const { return m_error; }
    /// Of the first failure; a full disk is told from other faults.
    FailureKind failureKind() const { return m_kind; }

private:
    QString m_finalPath;
    QFile m_file;
    QString m_error;
    FailureKind m_kind = FailureKind::Other;
    bool m_ownsPart = false;
    Durability m_durability = Durability::Synced;
};

} // namespace Zarvo
