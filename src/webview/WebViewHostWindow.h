#pragma once

#include <QMetaObject>
#include <QRect>
#include <QWindow>

namespace Zarvo {

// A frameless native child window for a backend that draws into a window of its own. It reports
// where it sits and at what pixel ratio whenever either settles. GUI thread only.
class WebViewHostWindow : public QWindow
{
    Q_OBJECT

public:
    explicit WebViewHostWindow(QWindow *parent);

    void updateGeometry(const QRect &logicalRect);
    [[nodiscard]] double dpr() const { return devicePixelRatio(); }

signals:
    void geometrySettled(QRect logicalRect, double dpr);
    void dprChanged(double dpr);

protected:
    void exposeEvent(QExposeEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void watchScreen();
    void checkRatio();

    QMetaObject::Connection m_screenConnection;
    QRect m_logicalRect;
    double m_lastDpr = 1.0;
};

} // namespace Zarvo
