/*
 * Writes go to the part file until commit() syncs, closes and renames it. The first error text is
 * kept and blocks all later steps, while m_ownsPart decides whether the destructor removes the
 * part.
 */
#include "support/PartFile.h"

#include "support/Failure.h"
#include "support/Files.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

using namespace Qt::StringLiterals;

namespace Zarvo {

PartFile::PartFile(const QString &finalPath, Durability durability)
    : m_finalPath(finalPath)
    , m_file(finalPath + ".part"_L1)
    , m_durability(durability)
{
}

PartFile::~PartFile()
{
    // Removed by name: the member function gives up when closing cannot flush.
    m_file.close();
    if (m_ownsPart)
        QFile::remove(partPath());
}

bool PartFile::open()
{
    QDir().mkpath(QFileInfo(m_finalPath).absolutePath());
    m_ownsPart = m_file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    return m_ownsPart || failWith(&m_error, m_file.errorString());
}

bool PartFile::write(QByteArrayView bytes)
{
    if (!m_error.isEmpty())
        return false;
    // Cleared first, because a stale code from an earlier call could pass for the cause, such as a
    // full disk.
    errno = 0;
    if (m_file.write(bytes.data(), bytes.size()) != bytes.size()) {
        // A write cut short by the disk leaves the file's own text at "Unknown error".
        const int code = errno;
        m_kind = kindOfWriteError(code);
        return failWith(&m_error, code != 0 ? systemErrorText(code) : m_file.errorString());
    }
    return true;
}

bool PartFile::finish()
{
    // Nothing is owned before open(), after keep() or after a successful commit(), so finishing
    // fails then too.
    if (!m_ownsPart || !m_error.isEmpty())
        return false;
    // Already closed when commit() follows an explicit finish(), which makes the second call a
    // harmless success.
    if (m_file.isOpen()) {
        errno = 0;
        const bool written =
            m_durability == Durability::Synced ? syncToDisk(m_file, &m_error) : m_file.flush();
        if (!written) {
            const int code = errno;
            m_kind = kindOfWriteError(code);
            if (m_error.isEmpty())
                m_error = code != 0 ? systemErrorText(code) : m_file.errorString();
            return false;
        }
    }
    m_file.close();
    return true;
}

bool PartFile::commit()
{
    if (!finish() || !renameOver(partPath(), m_finalPath, &m_error))
        return false;
    // The part's name is gone after the rename; had the rename failed, the destructor would still
    // remove the part.
    m_ownsPart = false;
    return true;
}

} // namespace Zarvo
