/*
 * Fixture helpers that write, read and copy files, and a guard that caps file size for its
 * lifetime.
 */
#include "support/TestFiles.h"

#include "support/Files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <csignal>

namespace Zarvo::Test {

void writeFile(const QString &path, QByteArrayView bytes)
{
    QString error;
    if (!replaceFile(path, bytes, &error))
        qFatal("Cannot write %s: %s", qPrintable(path), qPrintable(error));
}

QByteArray contentOf(const QString &path)
{
    return readFile(path).value_or(QByteArray());
}

bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + u'/' + QDir(from).relativeFilePath(file);
        // QFile::copy does not overwrite, so an existing target ends the copy with false.
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(file, target))
            return false;
    }
    return true;
}

FullDisk::FullDisk(qint64 bytes)
{
    // By default SIGXFSZ would end the process; ignored, it lets the write fail with an error
    // instead.
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_before);
    // Only the soft limit drops; the hard one stays, so the destructor can raise it again.
    const rlimit limit{.rlim_cur = rlim_t(bytes), .rlim_max = m_before.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
}

FullDisk::~FullDisk()
{
    setrlimit(RLIMIT_FSIZE, &m_before);
}

} // namespace Zarvo::Test
