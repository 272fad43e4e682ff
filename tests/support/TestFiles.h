#pragma once

#include <QByteArray>
#include <QString>

#include <sys/resource.h>

namespace Zarvo::Test {

/// Writes a fixture, creating its folder. Ends the test program if that fails.
void writeFile(const QString &path, QByteArrayView bytes);

/// Empty when the file cannot be read.
QByteArray contentOf(const QString &path);

/// Copies every file below `from`, hidden ones too, into `to`, as a kill would leave them.
bool copyTree(const QString &from, const QString &to);

/// While it lives no file can grow beyond `bytes`, as on a full disk, even for root.
class FullDisk
{
public:
    explicit FullDisk(qint64 bytes = 0);
    ~FullDisk();
    Q_DISABLE_COPY_MOVE(FullDisk)

private:
    rlimit m_before{};
};

} // namespace Zarvo::Test
