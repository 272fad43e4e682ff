/*
 * Points the library search path stored in a 64-bit little-endian ELF file at `$ORIGIN`, which
 * makes the loader look in the library's own folder. The file is read whole and followed from its
 * header to the section headers, the dynamic section and the string table, each step using offsets
 * found by the one before. The new text overwrites the old in place, so the file size and the
 * other offsets stay as they were. A refusal before the final replacement leaves the file on disk
 * unchanged.
 */
#include "romm/cores/CoreDownloader.h"

#include "support/Files.h"
#include "support/LogCategories.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

constexpr quint64 kTagNull = 0;
constexpr quint64 kTagRpath = 15;
constexpr quint64 kTagRunpath = 29;
constexpr quint32 kTypeDynamic = 6;
const QByteArray kOrigin = QByteArrayLiteral("$ORIGIN");

/// Little-endian reads that refuse to leave the buffer, so a hostile file cannot make us read
/// beyond its end.
struct Reader
{
    const QByteArray &bytes;

    // Subtracting from the size instead of adding offset and length keeps huge values from
    // wrapping round. With 100 bytes, offset 96 and length 8, the test is 8 <= 4 and the read is
    // refused.
    bool has(quint64 offset, quint64 length) const
    {
        return offset <= quint64(bytes.size()) && length <= quint64(bytes.size()) - offset;
    }
    template <typename T>
    std::optional<T> at(quint64 offset) const
    {
        if (!has(offset, sizeof(T)))
            return std::nullopt;
        T value = 0;
        // Runs from the highest byte down, so the result does not depend on the machine's own byte
        // order: the bytes 34 12 become 0x1234.
        for (int i = int(sizeof(T)) - 1; i >= 0; --i)
            value = T(value << 8 | quint8(bytes.at(qsizetype(offset) + i)));
        return value;
    }
};

void warn(const QString &path, const char *message)
{
    qCWarning(zarvoRommCores).noquote() << "CoreDownloader:" << path << message;
}

} // namespace

bool CoreDownloader::patchRunpathToOrigin(const QString &path)
{
    QFile file(path);
    // Opened for writing though it is replaced whole: a file the system will not let us write
    // is refused, not swapped for a new one behind its back.
    if (!file.open(QIODevice::ReadWrite)) {
        qCWarning(zarvoRommCores).noquote()
            << "CoreDownloader: cannot open" << path << "to patch its RUNPATH";
        return false;
    }
    QByteArray bytes = file.readAll();
    file.close();
    const Reader read{bytes};

    // An ELF64 header is 64 bytes long, so the header reads below stay inside the buffer. Byte 4
    // is the class (2 is 64-bit), byte 5 the byte order (1 is little-endian).
    if (bytes.size() < 64
        || !bytes.startsWith("\x7f"
                             "ELF")
        || bytes.at(4) != 2 || bytes.at(5) != 1) {
        warn(path, "is not a little-endian ELF64 object");
        return false;
    }

    const quint64 sectionTable = read.at<quint64>(40).value_or(0);
    const quint16 entrySize = read.at<quint16>(58).value_or(0);
    const quint16 sectionCount = read.at<quint16>(60).value_or(0);
    // Each header is read up to 48 bytes in, so a stride below that would overlap the next.
    if (sectionTable == 0 || sectionCount == 0 || entrySize < 48
        || !read.has(sectionTable, quint64(sectionCount) * entrySize)) {
        warn(path, "has no usable section headers");
        return false;
    }
    const auto header = [&](quint32 index) { return sectionTable + quint64(index) * entrySize; };

    std::optional<quint32> dynamic;
    for (quint32 i = 0; i < sectionCount && !dynamic; ++i) {
        if (read.at<quint32>(header(i) + 4) == kTypeDynamic)
            dynamic = i;
    }
    // A missing section, a bad link or a failed read turns into 0 here, so the single test below
    // catches them together. The link is the section index of the string table that the dynamic
    // entries refer to.
    const quint64 dynamicOffset = dynamic ? read.at<quint64>(header(*dynamic) + 24).value_or(0) : 0;
    const quint64 dynamicSize = dynamic ? read.at<quint64>(header(*dynamic) + 32).value_or(0) : 0;
    const quint32 link = dynamic ? read.at<quint32>(header(*dynamic) + 40).value_or(0) : 0;
    const quint64 strings =
        dynamic && link < sectionCount ? read.at<quint64>(header(link) + 24).value_or(0) : 0;
    if (!dynamic || dynamicOffset == 0 || strings == 0) {
        warn(path, "has no .dynamic or no string table");
        return false;
    }

    std::optional<quint64> value;
    // An entry is 16 bytes, an 8-byte tag and an 8-byte value. The search ends at the null tag, at
    // a failed read or at the first path entry of either kind. The value is an offset into the
    // string table, not into the file.
    for (quint64 entry = 0; entry + 16 <= dynamicSize && !value; entry += 16) {
        const auto tag = read.at<quint64>(dynamicOffset + entry);
        if (!tag || *tag == kTagNull)
            break;
        if (*tag == kTagRpath || *tag == kTagRunpath)
            value = read.at<quint64>(dynamicOffset + entry + 8);
    }
    if (!value || *value >= quint64(bytes.size()) || strings >= quint64(bytes.size()) - *value) {
        warn(path, "has no RUNPATH to patch");
        return false;
    }

    const qsizetype start = qsizetype(strings + *value);
    qsizetype end = bytes.indexOf('\0', start);
    if (end < 0)
        end = bytes.size();
    const QByteArray old = bytes.mid(start, end - start);
    // `$ORIGIN` takes 7 bytes. A path of 8 such as "/usr/lib" has room for it, while "/lib" has
    // not: a longer text would run into the string that follows.
    if (old.size() < kOrigin.size()) {
        qCWarning(zarvoRommCores).noquote()
            << "CoreDownloader:" << path << "has a RUNPATH too short to replace:" << old.size()
            << "bytes";
        return false;
    }
    if (old == kOrigin)
        return true;

    std::memcpy(bytes.data() + start, kOrigin.constData(), size_t(kOrigin.size()));
    // Clears what is left of the old path. For "/usr/lib" that is one byte, without which the
    // loader would read "$ORIGINb".
    std::memset(bytes.data() + start + kOrigin.size(), 0, size_t(old.size() - kOrigin.size()));
    if (!replaceFile(path, bytes, nullptr, QFile::permissions(path)))
        return false;
    qCInfo(zarvoRommCores).noquote()
        << "CoreDownloader: patched RUNPATH of" << QFileInfo(path).fileName() << "from"
        << QString::fromUtf8(old) << "to $ORIGIN";
    return true;
}

} // namespace Zarvo
