#pragma once

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QRect>
#include <QScreen>

// What the X server shows, native child windows included, for tests that judge real pixels.

namespace Zarvo::Test {

/// The strongest channel of a pixel: 'r', 'g', 'b', 'k' for black, '?' otherwise.
inline char hueOf(QRgb pixel)
{
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    if (r < 60 && g < 60 && b < 60)
        return 'k';
    if (r > 2 * g && r > 2 * b)
        return 'r';
    if (g > 2 * r && g > 2 * b)
        return 'g';
    if (b > 2 * r && b > 2 * g)
        return 'b';
    return '?';
}

/// The hues at points of `area`, each given as fractions of its width and height.
inline QString huesAt(const QImage &screen, const QRect &area, const QList<QPointF> &points)
{
    QString hues;
    for (const QPointF &point : points)
        hues += QLatin1Char(hueOf(screen.pixel(area.x() + int(point.x() * area.width()),
                                               area.y() + int(point.y() * area.height()))));
    return hues;
}

inline QImage grabScreen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
        QImage::Format_RGB32);
}

/// The four quadrants of a picture inside `view`, as the screen shows them, read at their
/// centres so that the filtering at their edges does not matter: top-left, top-right,
/// bottom-left, bottom-right.
inline QList<QRgb> quadrantsOf(const QImage &screen, const QRect &view)
{
    const int x0 = view.x() + view.width() / 4;
    const int x1 = view.x() + view.width() * 3 / 4;
    const int y0 = view.y() + view.height() / 4;
    const int y1 = view.y() + view.height() * 3 / 4;
    return {screen.pixel(x0, y0) & 0xFFFFFF, screen.pixel(x1, y0) & 0xFFFFFF,
            screen.pixel(x0, y1) & 0xFFFFFF, screen.pixel(x1, y1) & 0xFFFFFF};
}

} // namespace Zarvo::Test
