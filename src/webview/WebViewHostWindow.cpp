/*
 * Keeps a native window at a given rectangle and reports changes to it. Moves, resizes, exposure
 * and a new pixel ratio all end in geometrySettled, which carries both rectangle and ratio, so a
 * listener needs no earlier signal to act on it.
 */
#include "webview/WebViewHostWindow.h"

#include <QResizeEvent>
#include <QScreen>

#include <cmath>

namespace Zarvo {

WebViewHostWindow::WebViewHostWindow(QWindow *parent)
    : QWindow(parent)
{
    setSurfaceType(QSurface::RasterSurface);
    setFlags(Qt::Window | Qt::FramelessWindowHint);
    // Surface type and flags are set first, because the native window is created from them.
    create();
    m_lastDpr = devicePixelRatio();
    watchScreen();
    connect(this, &QWindow::screenChanged, this, [this] {
        watchScreen();
        checkRatio();
    });
}

void WebViewHostWindow::watchScreen()
{
    // A screen the window has left must not trigger checkRatio any more.
    disconnect(m_screenConnection);
    if (QScreen *current = screen())
        m_screenConnection = connect(current, &QScreen::physicalDotsPerInchChanged, this,
                                     &WebViewHostWindow::checkRatio);
}

void WebViewHostWindow::checkRatio()
{
    const double ratio = devicePixelRatio();
    // A relative comparison that ignores rounding noise: from 1.0 to 1.25 is reported, a
    // difference in the last digits is not.
    if (std::abs(ratio - m_lastDpr) * 1e12 <= std::min(std::abs(ratio), std::abs(m_lastDpr)))
        return;
    m_lastDpr = ratio;
    emit dprChanged(ratio);
    emit geometrySettled(m_logicalRect, ratio);
}

void WebViewHostWindow::updateGeometry(const QRect &logicalRect)
{
    if (!logicalRect.isValid() || logicalRect == m_logicalRect)
        return;
    // Stored before setGeometry, because a resize event caused by it reports m_logicalRect.
    m_logicalRect = logicalRect;
    setGeometry(logicalRect);
    emit geometrySettled(m_logicalRect, devicePixelRatio());
}

void WebViewHostWindow::exposeEvent(QExposeEvent *event)
{
    QWindow::exposeEvent(event);
    if (isExposed())
        emit geometrySettled(m_logicalRect, devicePixelRatio());
}

void WebViewHostWindow::resizeEvent(QResizeEvent *event)
{
    QWindow::resizeEvent(event);
    // Only the size comes from the event; the position stays as updateGeometry last set it.
    m_logicalRect.setSize(event->size());
    emit geometrySettled(m_logicalRect, devicePixelRatio());
}

} // namespace Zarvo
