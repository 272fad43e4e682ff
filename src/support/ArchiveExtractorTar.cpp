/*
 * Unpacks tar archives compressed with xz or zstd in two stages: the whole stream is first decoded
 * into a temporary file, and only then are entries written to the destination. Both extractors use
 * openCompressed() for the setup and pass each decoded block to spool(), so size limits and disk
 * errors are treated alike, then hand the temporary file to readTarInto(). A stream that fails to
 * decode, is cancelled or passes its limit therefore leaves the destination untouched. A failure
 * in the second stage keeps the files finished before it and names them in the result.
 */
#include "support/ArchiveExtractor.h"

#include "support/ArchiveExtractorPrivate.h"
#include "support/PartFile.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <lzma.h>
#include <zstd.h>

#include <cerrno>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

using ArchiveFailure::failure;
using Result = ArchiveExtractor::ExtractResult;

// The unit of a tar stream: a header takes one block, and an entry's data is padded to whole
// blocks.
constexpr qint64 kBlock = 512;
constexpr qint64 kCopyChunk = qint64(64) * 1024;
constexpr qint64 kXzInput = qint64(64) * 1024;
constexpr qint64 kXzOutput = qint64(256) * 1024;
// xz -9 asks for a 64 MiB dictionary plus the decoder's own state.
constexpr uint64_t kXzMemoryLimit = 66ull * 1024 * 1024;

QString headerText(const char *field, int length)
{
    // A name that fills its field has no closing NUL; the search then stops at the field's end and
    // the whole width is text.
    const int end = int(std::find(field, field + length, '\0') - field);
    return QString::fromUtf8(field, end);
}

/// Octal digits only; blanks, NULs and anything else between them are passed over.
qint64 headerSize(const char *field)
{
    // The digits 1750 give 1, 15, 125 and then 1000. Twelve octal digits come to less than 2^36,
    // so the padding and offsets added later stay far inside a qint64.
    qint64 size = 0;
    for (int i = 0; i < 12; ++i) {
        if (field[i] >= '0' && field[i] <= '7' && size < (qint64(1) << 58))
            size = size * 8 + (field[i] - '0');
    }
    return size;
}

// Codes as the xz format's reference decoder numbers them, which is what users and logs quote.
int xzErrorNumber(lzma_ret code)
{
    switch (code) {
    case LZMA_UNSUPPORTED_CHECK:
        return 2;
    case LZMA_MEM_ERROR:
        return 3;
    // An archive whose dictionary needs more than kXzMemoryLimit ends here, as error 4.
    case LZMA_MEMLIMIT_ERROR:
        return 4;
    case LZMA_FORMAT_ERROR:
        return 5;
    case LZMA_OPTIONS_ERROR:
        return 6;
    case LZMA_DATA_ERROR:
        return 7;
    // Also how a cut file shows: the input has ended, but the decoder still wants more.
    case LZMA_BUF_ERROR:
        return 8;
    default:
        return 9;
    }
}

/// The decompressed stream could not be stored; `code` is the errno that its write or flush
/// left, whose words stand in for the file's own after a write cut short.
Result spoolFailure(const QFile &tar, int code)
{
    return failure(u"could not write the decompressed archive: %1"_s.arg(
                       code != 0 ? systemErrorText(code) : tar.errorString()),
                   {}, kindOfWriteError(code));
}

/// Adds `size` bytes of the stream that `archivePath` unpacks to onto `tar`; the run's failure
/// when the disk refuses them or the stream passes `maxBytes` (when above 0).
std::optional<Result> spool(QFile &tar, const char *data, qint64 size, const QString &archivePath,
                            qint64 maxBytes)
{
    // Cleared first, so that an error left by some earlier call is not taken for the reason of
    // this one.
    errno = 0;
    if (size > 0 && tar.write(data, size) != size)
        return spoolFailure(tar, errno);
    // Checked after the write, so the temporary file may pass the limit by one output block before
    // the run stops. A stream of exactly `maxBytes` is accepted.
    if (maxBytes > 0 && tar.pos() > maxBytes)
        return ArchiveFailure::pastLimit(u"%1 unpacks to more than %2 MB, the most it may"_s.arg(
            archivePath, QString::number(maxBytes / 1048576)));
    return std::nullopt;
}

/// An entry that could not be written whole to `output`; the files before it stay.
Result entryFailure(const QString &output, const PartFile &out, const QStringList &files)
{
    return failure(u"could not write %1: %2"_s.arg(output, out.errorString()), files,
                   out.failureKind());
}

bool reportProgress(const ArchiveExtractor::Progress &progress, const QFile &archive)
{
    // Without a callback the run just goes on; an empty archive would make the division below
    // divide by zero.
    if (!progress || archive.size() <= 0)
        return true;
    // Measured on the compressed bytes read so far, since the unpacked size is not known: 30 MB of
    // a 120 MB archive reports 25.
    return progress(int(archive.pos() * 100 / archive.size()));
}

// Opens the compressed `archive`, checks its leading bytes with `looksRight` and opens `tar` for
// what it holds; the failure's text, or an empty one when both are ready.
QString openCompressed(QFile &archive, QTemporaryFile &tar, int magicLength,
                       bool (*looksRight)(const QByteArray &), const QString &kind)
{
    if (!archive.open(QIODevice::ReadOnly))
        return u"could not open %1: %2"_s.arg(archive.fileName(), archive.errorString());
    // Peeking leaves the bytes in place, so the decoder still starts at the first one.
    if (!looksRight(archive.peek(magicLength)))
        return u"%1 is not %2"_s.arg(archive.fileName(), kind);
    if (!tar.open())
        return u"could not create a temporary file: %1"_s.arg(tar.errorString());
    return {};
}

// Frees what the decoder allocated inside the stream, not the lzma_stream itself, which is a local
// of extractTarXz().
struct LzmaEnd
{
    void operator()(lzma_stream *stream) const { lzma_end(stream); }
};
struct ZstdFree
{
    void operator()(ZSTD_DStream *stream) const { ZSTD_freeDStream(stream); }
};

} // namespace

ArchiveExtractor::ExtractResult
ArchiveExtractor::extractTarXz(const QString &archivePath, const QString &destDir, const Keep &keep,
                               const Progress &progress, qint64 maxBytes)
{
    QFile archive(archivePath);
    QTemporaryFile tar;
    if (const QString error = openCompressed(archive, tar, 6, looksLikeXz, u"an xz archive"_s);
        !error.isEmpty())
        return failure(error);

    lzma_stream stream = LZMA_STREAM_INIT;
    // LZMA_CONCATENATED accepts several xz streams back to back. The decoder then reports the end
    // only after it has been called with LZMA_FINISH, which is why the loop tracks `inputEnded`.
    if (lzma_stream_decoder(&stream, kXzMemoryLimit, LZMA_CONCATENATED) != LZMA_OK)
        return failure(u"could not create an xz decompressor"_s);
    const std::unique_ptr<lzma_stream, LzmaEnd> owner(&stream);

    QByteArray input(kXzInput, Qt::Uninitialized);
    QByteArray output(kXzOutput, Qt::Uninitialized);
    bool inputEnded = false;
    for (;;) {
        // One input chunk can fill the output buffer many times, so more is read only once the
        // decoder has used up the last chunk.
        if (stream.avail_in == 0 && !inputEnded) {
            const qint64 count = archive.read(input.data(), input.size());
            if (count < 0)
                return failure(u"could not read %1: %2"_s.arg(archivePath, archive.errorString()));
            inputEnded = count == 0;
            stream.next_in = reinterpret_cast<const uint8_t *>(input.constData());
            stream.avail_in = size_t(count);
        }
        stream.next_out = reinterpret_cast<uint8_t *>(output.data());
        stream.avail_out = size_t(output.size());
        const lzma_ret code = lzma_code(&stream, inputEnded ? LZMA_FINISH : LZMA_RUN);
        // Stored before `code` is looked at, because the call that reports the end of the stream
        // may also deliver its last bytes.
        if (auto failed = spool(tar, output.constData(), output.size() - qint64(stream.avail_out),
                                archivePath, maxBytes))
            return *failed;
        if (code == LZMA_STREAM_END)
            break;
        if (code != LZMA_OK)
            return failure(u"could not decompress %1 (xz error %2)"_s.arg(
                archivePath, QString::number(xzErrorNumber(code))));
        if (!reportProgress(progress, archive))
            return failure(u"cancelled"_s);
    }
    archive.close();
    return readTarInto(tar, destDir, keep);
}

ArchiveExtractor::ExtractResult
ArchiveExtractor::extractTarZst(const QString &archivePath, const QString &destDir,
                                const Keep &keep, const Progress &progress, qint64 maxBytes)
{
    QFile archive(archivePath);
    QTemporaryFile tar;
    if (const QString error = openCompressed(archive, tar, 4, looksLikeZstd, u"a zstd archive"_s);
        !error.isEmpty())
        return failure(error);

    const std::unique_ptr<ZSTD_DStream, ZstdFree> stream(ZSTD_createDStream());
    if (!stream || ZSTD_isError(ZSTD_initDStream(stream.get())))
        return failure(u"could not create a zstd decompressor"_s);

    QByteArray input(qsizetype(ZSTD_DStreamInSize()), Qt::Uninitialized);
    QByteArray output(qsizetype(ZSTD_DStreamOutSize()), Qt::Uninitialized);
    // Zero once a frame is complete; anything else at the end means the file was cut.
    size_t pending = 0;
    // Runs one decoder step and stores what came out. `pending` keeps the decoder's answer for the
    // checks after the loop, so each step has to go through here.
    const auto decompress = [&](ZSTD_inBuffer &in) -> std::optional<Result> {
        ZSTD_outBuffer out{output.data(), size_t(output.size()), 0};
        pending = ZSTD_decompressStream(stream.get(), &out, &in);
        if (ZSTD_isError(pending))
            return failure(u"could not decompress %1: %2"_s.arg(
                archivePath, QString::fromLatin1(ZSTD_getErrorName(pending))));
        return spool(tar, output.constData(), qint64(out.pos), archivePath, maxBytes);
    };

    for (;;) {
        const qint64 count = archive.read(input.data(), input.size());
        if (count <= 0)
            break;
        ZSTD_inBuffer in{input.constData(), size_t(count), 0};
        // The output buffer can fill before the chunk is used up; the rest of the chunk must go in
        // before the next read overwrites it.
        while (in.pos < in.size) {
            if (auto failed = decompress(in))
                return *failed;
        }
        if (!reportProgress(progress, archive))
            return failure(u"cancelled"_s);
    }
    // What the decoder still holds of the last block comes out without further input.
    ZSTD_inBuffer none{nullptr, 0, 0};
    // Ends when the frame is complete or a round adds nothing to the file, which means that input
    // is missing; the count bounds the loop in any case.
    for (int flushes = 0; pending != 0 && flushes < 1024; ++flushes) {
        const qint64 before = tar.size();
        if (auto failed = decompress(none))
            return *failed;
        if (tar.size() == before)
            break;
    }
    if (pending != 0)
        return failure(u"the archive is truncated"_s);
    archive.close();
    return readTarInto(tar, destDir, keep);
}

ArchiveExtractor::ExtractResult ArchiveExtractor::readTarInto(QFile &tar, const QString &destDir,
                                                              const Keep &keep)
{
    // What the file still buffers meets the disk only now.
    errno = 0;
    if (!tar.flush())
        return spoolFailure(tar, errno);
    // The extractors leave the file positioned at its end, after the last block they stored.
    if (!tar.seek(0))
        return failure(u"could not rewind the decompressed archive"_s);
    QDir().mkpath(destDir);

    ExtractResult result;
    const qint64 end = tar.size();
    char header[kBlock];
    QByteArray buffer(kCopyChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 got = tar.read(header, kBlock);
        // A stream that stops exactly between entries counts as complete, even without the closing
        // zero blocks.
        if (got <= 0)
            break;
        // A stream cut inside a header is a cut archive, not its end.
        if (got < kBlock)
            return failure(u"the archive is truncated"_s, result.files);
        // An empty name marks the zero block that closes an archive; whatever follows it is not
        // read.
        if (header[0] == '\0')
            break;

        const QString name = headerText(header, 100);
        // Long paths are split over two fields: prefix "a/b" and name "c.bin" give "a/b/c.bin".
        const QString prefix = headerText(header + 345, 155);
        const QString path = prefix.isEmpty() ? name : prefix + u'/' + name;
        const qint64 size = headerSize(header + 124);
        // Rounds up to whole blocks: a size of 1000 gives 1511 / 512 = 2 blocks, so 1024 bytes,
        // and a size of 0 stays 0.
        const qint64 padded = (size + kBlock - 1) / kBlock * kBlock;
        const qint64 dataStart = tar.pos();
        const char type = header[156];

        // Folder and link entries are skipped too; the folders that files need are made from their
        // paths below. `keep` is asked before the path check, so an entry it turns down cannot
        // fail the run.
        if ((type != '0' && type != '\0') || (keep && !keep(path))) {
            // Seeking past the end of a file succeeds, and the next read would then look like a
            // normal end of the archive, so a cut has to be caught here.
            if (dataStart + size > end)
                return failure(u"the archive is truncated"_s, result.files);
            tar.seek(dataStart + padded);
            continue;
        }
        if (!isSafeArchivePath(path))
            return failure(u"archive entry escapes the destination: %1"_s.arg(path), result.files);

        const QString output = destDir + u'/' + path;
        QDir().mkpath(QFileInfo(output).absolutePath());
        PartFile out(output, PartFile::Durability::Unsynced);
        if (!out.open())
            return entryFailure(output, out, result.files);
        for (qint64 left = size; left > 0;) {
            // Bounded by `left`, so that the padding and the next header never end up in the file.
            const qint64 count = tar.read(buffer.data(), std::min(left, kCopyChunk));
            if (count <= 0)
                return failure(u"the archive is truncated"_s, result.files);
            if (!out.write(QByteArrayView(buffer.constData(), count)))
                return entryFailure(output, out, result.files);
            left -= count;
        }
        if (!out.commit())
            return entryFailure(output, out, result.files);
        // Listed only after the commit, so a failure reports finished files alone.
        result.files.append(path);
        // The reads stopped at the end of the data; this steps over the padding, from 1000 to 1024
        // in the example above.
        tar.seek(dataStart + padded);
    }
    result.ok = true;
    return result;
}

} // namespace Zarvo
