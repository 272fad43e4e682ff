#include "emulation/GameView.h"

#include "emulation/EnvironmentHandler.h"
#include "emulation/Game.h"
#include "emulation/RenderPath.h"
#include "video/gl/GlPresenter.h"
#include "video/gl/GlRenderWindow.h"

#include <QDebug>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

namespace Zarvo {

bool GameView::shouldPresentThroughGles() const
{
    return presentsThroughGles(qgetenv("ZARVO_PRESENT_API"));
}

void GameView::declarePresentationCapabilities()
{
    // Hardware buffers exist only on the phones; nothing here offers them yet.
    m_envHandler->setGlesOnlyPresentation(shouldPresentThroughGles());
    m_envHandler->setVulkanBridgeAvailable(false);
}

bool GameView::failRenderPath(const QString &message)
{
    qCritical().noquote() << "GameView:" << message;
    emit errorOccurred(message);
    return false;
}

bool GameView::initializeHardwareRendering(const retro_hw_render_callback &callback)
{
    qDebug() << "GameView: Hardware rendering requested, context type:"
             << int(callback.context_type);
    switch (chooseRenderPath(int(callback.context_type), shouldPresentThroughGles(), false)) {
    case RenderPath::GlDirect:
    case RenderPath::GlInterop:
        return failRenderPath(tr("This core renders through OpenGL, and this version of the "
                                 "player cannot show OpenGL output yet."));
    case RenderPath::VulkanHardware:
    case RenderPath::VulkanHeadless:
        return failRenderPath(tr("This core renders through Vulkan, and this version of the "
                                 "player cannot show Vulkan output yet."));
    case RenderPath::SoftwareGles:
    case RenderPath::SoftwareVulkan:
    case RenderPath::Unsupported:
        break;
    }
    emit errorOccurred(
        QStringLiteral("Unsupported hardware context type: %1").arg(int(callback.context_type)));
    return false;
}

bool GameView::initializeSoftwareRendering()
{
    const QByteArray api = qgetenv("ZARVO_PRESENT_API").toLower();
    if (shouldPresentThroughGles()) {
        qInfo() << "GameView: render path = software, chosen by"
                << (api.isEmpty() ? "platform default" : "ZARVO_PRESENT_API");
        return initializeGlesPresentation();
    }
    qDebug() << "GameView: Initializing software rendering with Vulkan presentation...";
    // Vulkan was asked for by name: honour it or fail, never show something else.
    return failRenderPath(tr("Vulkan presentation was requested (ZARVO_PRESENT_API), and this "
                             "version of the player cannot present through Vulkan yet."));
}

bool GameView::initializeGlesPresentation()
{
    QQuickWindow *top = window();
    if (!top) {
        qWarning() << "GameView: no window to attach a GLES presenter to";
        return false;
    }

    m_glRenderWindow.reset();
    m_glRenderWindow = std::make_unique<GlRenderWindow>(top);
    if (!m_glRenderWindow->initialize()) {
        m_glRenderWindow.reset();
        return failRenderPath(
            tr("Neither Vulkan nor OpenGL could provide a surface for the game window."));
    }
    placeNewWindow(m_glRenderWindow.get());
    logPresentationSurfacePlacement(m_glRenderWindow->position(), m_glRenderWindow->size());
    // A still picture must come back when the window is uncovered or resized.
    m_glRenderWindow->installEventFilter(this);

    m_glPresenter.reset();
    m_glPresenter = std::make_unique<GlPresenter>(nullptr);
    if (!m_glPresenter->initialize(m_glRenderWindow.get())) {
        m_glPresenter.reset();
        m_glRenderWindow.reset();
        updateVideoScalingSupported();
        return failRenderPath(tr("The OpenGL presenter could not be created."));
    }
    updateVideoScalingSupported();
    connect(m_glPresenter.get(), &GlPresenter::pictureRectChanged, this,
            &GameView::followPictureRect);

    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        followOrientation(screen->orientation());
        connect(screen, &QScreen::orientationChanged, this, &GameView::followOrientation,
                Qt::UniqueConnection);
    }
    if (const retro_system_av_info *av = m_game->avInfo())
        m_glPresenter->setGameAspectRatio(av->geometry.aspect_ratio);
    m_envHandler->setRenderer(m_glPresenter.get());
    syncRenderWindowVisibility();
    qInfo() << "GameView: presentation = gles, target" << m_glRenderWindow->pixelSize();
    return true;
}

void GameView::completeHardwareInit()
{
    qDebug() << "GameView::completeHardwareInit() called";
    if (!m_activeRenderer) {
        qWarning() << "GameView: No hardware renderer available";
        return;
    }
    m_activeRenderer->notifyContextReady();
    m_game->reapplyVideoRefreshCallback(m_coreLoader.get());
    m_hwDeviceReady = true;
    emit hwDeviceReadyChanged();
    qDebug() << "GameView: Hardware initialization complete after window recreation";
}

} // namespace Zarvo
