#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QSize>

#include <limits>

#include <memory>

namespace Zarvo {

/// Serves image files on the device to QML, decoded near the size shown, optionally cropped to
/// fill a box with rounded corners ("320x480r12/<path>"), and keeps the results in memory up to a
/// byte budget. QML's image threads call it at once; one mutex guards the cache and counters and
/// is never held while a file is read or an image drawn.
class CoverImageProvider : public QQuickImageProvider
{
public:
    static constexpr qint64 kDefaultMaxBytes = 134217728;

    struct RenderSpec
    {
        QSize size{-1, -1};
        int cornerRadius = 0;
        bool isValid() const { return size.width() >= 1 && size.height() >= 1; }
    };

    explicit CoverImageProvider(qint64 maxBytes = kDefaultMaxBytes);
    ~CoverImageProvider() override;

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    qint64 hits() const;
    qint64 misses() const;
    qint64 heldBytes() const;
    void clear();

    /// Takes the render prefix off `id`, leaving the path.
    static RenderSpec takeSpec(QString &id);
    /// Scales `original` to cover `target` with its own aspect ratio.
    static QSize coverDecodeSizeFor(const QSize &original, const QSize &target);
    static QImage cropToCover(const QImage &source, const QSize &target);
    static QImage withRoundedCorners(const QImage &image, int radius);

private:
    struct Private;
    const std::unique_ptr<Private> d;
};

} // namespace Zarvo
