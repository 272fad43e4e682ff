/*
 * Turns an image id into a finished picture. requestImage() strips an optional size and radius
 * prefix, resolves the rest to a local file and looks for a kept result under path, size and
 * radius. On a miss it decodes outside the lock, crops and rounds where a prefix asked for it,
 * then stores a copy. The scaling and cropping helpers are static and hold no state, so threads
 * share just the cache and its two counters.
 */
#include "romm/models/CoverImageProvider.h"
#include "support/LogCategories.h"

#include <QCache>
#include <QFileInfo>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace Zarvo {

struct CoverImageProvider::Private
{
    mutable QMutex mutex;
    // The cost of an entry is the byte count of its decoded pixels, so the budget limits memory
    // and not the number of pictures.
    QCache<QString, QImage> images;
    qint64 hits = 0;
    qint64 misses = 0;
};

namespace {

// A local file only: a "file:" or network address names no file here.
QString resolvePath(const QString &id)
{
    // The id is tried as it stands first, so a file whose real name contains "%20" is found before
    // decoding could turn that into a space.
    if (QFileInfo(id).isFile())
        return id;
    const QString decoded = QUrl::fromPercentEncoding(id.toUtf8());
    if (decoded != id && QFileInfo(decoded).isFile())
        return decoded;
    return {};
}

QSize decodeSizeFor(const QSize &original, const QSize &requested)
{
    // An unknown file size gives an invalid result, which leaves the reader at its own full size.
    if (original.width() < 1 || original.height() < 1)
        return {};
    const bool width = requested.width() >= 1;
    const bool height = requested.height() >= 1;
    if (width && height)
        return requested;
    // The missing side follows the file's aspect ratio: 600x800 asked for at width 300 gives 800 *
    // 300 / 600 = 400. The product is taken in 64 bits so it can't overflow, and a very flat
    // picture still gets one pixel.
    if (width)
        return {requested.width(),
                std::max(1, int(qint64(original.height()) * requested.width() / original.width()))};
    if (height)
        return {std::max(1, int(qint64(original.width()) * requested.height() / original.height())),
                requested.height()};
    return {};
}

} // namespace

CoverImageProvider::CoverImageProvider(qint64 maxBytes)
    : QQuickImageProvider(QQuickImageProvider::Image)
    , d(std::make_unique<Private>())
{
    // A negative budget becomes 0, and with 0 requestImage() stores nothing.
    d->images.setMaxCost(
        qsizetype(std::clamp<qint64>(maxBytes, 0, std::numeric_limits<qint32>::max())));
}

CoverImageProvider::~CoverImageProvider() = default;

CoverImageProvider::RenderSpec CoverImageProvider::takeSpec(QString &id)
{
    // The digit limits keep toInt() within range, and the anchors let an ordinary folder name pass
    // as part of the path.
    static const QRegularExpression prefix(u"^(\\d{1,5})x(\\d{1,5})r(\\d{1,4})$"_s);
    const qsizetype slash = id.indexOf(u'/');
    // An absolute path has its first slash at 0, so it carries no prefix.
    if (slash <= 0)
        return {};
    const QRegularExpressionMatch match = prefix.match(QStringView(id).left(slash));
    if (!match.hasMatch())
        return {};
    RenderSpec spec;
    spec.size = QSize(match.captured(1).toInt(), match.captured(2).toInt());
    spec.cornerRadius = match.captured(3).toInt();
    id.remove(0, slash + 1);
    return spec;
}

QSize CoverImageProvider::coverDecodeSizeFor(const QSize &original, const QSize &target)
{
    // The larger factor makes both sides reach the target: 640x1200 for 320x480 gives factors 0.5
    // and 0.4, so 320x600. `original` must not have a zero side. The max() calls below make up for
    // a pixel lost when the product is cut to int.
    const double factor = std::max(double(target.width()) / original.width(),
                                   double(target.height()) / original.height());
    return {std::max(int(original.width() * factor), target.width()),
            std::max(int(original.height() * factor), target.height())};
}

QImage CoverImageProvider::cropToCover(const QImage &source, const QSize &target)
{
    if (source.size() == target)
        return source;
    const QImage scaled =
        source.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // Takes the middle: from 320x600 to 320x480, 60 rows go at the top and 60 at the bottom.
    return scaled.copy((scaled.width() - target.width()) / 2,
                       (scaled.height() - target.height()) / 2, target.width(), target.height());
}

QImage CoverImageProvider::withRoundedCorners(const QImage &image, int radius)
{
    if (radius < 1 || image.isNull())
        return image;
    // A radius over half the shorter side is cut to that half, so 320x480 allows at most 160.
    const int r = std::min(radius, std::min(image.width(), image.height()) / 2);
    // The source may have no alpha channel, which the cleared corners need.
    QImage rounded(image.size(), QImage::Format_ARGB32_Premultiplied);
    rounded.setDevicePixelRatio(image.devicePixelRatio());
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, image.width(), image.height()), r, r, Qt::AbsoluteSize);
    painter.setClipPath(clip);
    painter.drawImage(0, 0, image);
    painter.end();
    return rounded;
}

QImage CoverImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    QString rest = id;
    const RenderSpec spec = takeSpec(rest);
    const QString path = resolvePath(rest);
    if (path.isEmpty())
        return {};
    const QSize keySize = spec.isValid() ? spec.size : requestedSize;
    // The arguments are filled in by one arg() call, so a path that itself contains "%2" is not
    // replaced a second time.
    const QString key = u"%1|%2x%3r%4"_s.arg(
        path, QString::number(keySize.width()), QString::number(keySize.height()),
        QString::number(spec.isValid() ? spec.cornerRadius : 0));
    {
        const QMutexLocker lock(&d->mutex);
        if (const QImage *cached = d->images.object(key)) {
            ++d->hits;
            // Copied under the lock, because another thread's insert may evict and delete the
            // cached object. The copy shares the pixels, so it is cheap.
            const QImage copy = *cached;
            if (size)
                *size = copy.size();
            return copy;
        }
        // Counted before decoding, so a file that fails to decode is a miss too. Two threads may
        // miss the same key together; both decode, and the later insert replaces the earlier one.
        ++d->misses;
    }

    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    const bool haveFull = full.width() >= 1 && full.height() >= 1;
    QSize decode;
    if (spec.isValid() && haveFull)
        decode = coverDecodeSizeFor(full, spec.size);
    else if (!spec.isValid())
        decode = decodeSizeFor(full, requestedSize);
    if (decode.isValid())
        reader.setScaledSize(decode);
    QImage image = reader.read();
    if (image.isNull()) {
        qCWarning(zarvoRommModels, "CoverImageProvider: %s would not decode: %s", qPrintable(path),
                  qPrintable(reader.errorString()));
        return {};
    }
    // The crop settles the exact size even when the reader could not tell the file's size
    // beforehand and decoded it whole.
    if (spec.isValid())
        image = withRoundedCorners(cropToCover(image, spec.size), spec.cornerRadius);
    if (size)
        *size = haveFull ? full : image.size();

    const qint64 bytes = image.sizeInBytes();
    const QMutexLocker lock(&d->mutex);
    if (bytes > 0 && bytes < d->images.maxCost())
        d->images.insert(key, new QImage(image), qsizetype(bytes));
    return image;
}

qint64 CoverImageProvider::hits() const
{
    const QMutexLocker lock(&d->mutex);
    return d->hits;
}

qint64 CoverImageProvider::misses() const
{
    const QMutexLocker lock(&d->mutex);
    return d->misses;
}

qint64 CoverImageProvider::heldBytes() const
{
    const QMutexLocker lock(&d->mutex);
    return d->images.totalCost();
}

void CoverImageProvider::clear()
{
    // Pictures already handed out stay valid, since they share their pixels, and the counters go
    // on.
    const QMutexLocker lock(&d->mutex);
    d->images.clear();
}

} // namespace Zarvo
