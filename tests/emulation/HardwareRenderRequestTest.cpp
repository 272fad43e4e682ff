/*
 * Plays the core's side of the libretro environment interface against one EnvironmentHandler and
 * checks which hardware rendering requests it accepts, which API it prefers and which pointers it
 * keeps. The answers depend on two switches, GLES only presentation and an available Vulkan
 * bridge, so they are set before a command is sent. Requests go in through handleCommand(), which
 * also writes answers back into the struct it was given. All tests share the one handler, so
 * init() has to put it back to a known state each time.
 */
#include "emulation/EnvironmentHandler.h"
#include "support/MessageLog.h"
#include "video/gl/GlPresenter.h"
#include "video/gl/OpenGLRenderer.h"

#include <QSignalSpy>
#include <QTest>

#include <libretro_vulkan.h>

using namespace Qt::StringLiterals;
using namespace Zarvo;

namespace {

bool coreContextReset = false;
// Given as the core's context_reset; the test compares its address to see that the handler kept
// the core's own function.
void resetContext()
{
    coreContextReset = true;
}

} // namespace

class HardwareRenderRequestTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void answersContextRequestsByPresentation_data();
    void answersContextRequestsByPresentation();
    void turnsHardwareRenderingOffForAnUnknownType();
    void prefersAnApiThePresentationCanShow_data();
    void prefersAnApiThePresentationCanShow();
    void offersNegotiationVersionTwoAndForgetsTheCoresPointers();
    void givesNoRenderInterfaceThroughTheGlesPresenterAlone();

private:
    EnvironmentHandler m_handler;
};

// Qt Test calls this before each test function and before each data row, so no row sees switches
// or a stored request left by the one before.
void HardwareRenderRequestTest::init()
{
    m_handler.resetCoreState();
    m_handler.setGlesOnlyPresentation(false);
    m_handler.setVulkanBridgeAvailable(false);
    // The variable belongs to the whole process. Rows with an empty wish never set it, so they
    // rely on its removal here.
    qunsetenv("ZARVO_PREFERRED_HW_RENDER");
}

// The type column holds retro_hw_context_type values as plain numbers. The first two rows differ
// only in the bridge, so the bridge alone turns the Vulkan request from refused to accepted.
void HardwareRenderRequestTest::answersContextRequestsByPresentation_data()
{
    QTest::addColumn<bool>("gles");
    QTest::addColumn<bool>("bridge");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("vulkan through GLES without a bridge") << true << false << 6 << false;
    QTest::newRow("vulkan through GLES with a bridge") << true << true << 6 << true;
    QTest::newRow("desktop core profile through GLES") << true << false << 3 << false;
    QTest::newRow("desktop compatibility through GLES") << true << false << 1 << false;
    QTest::newRow("GLES 3 through GLES") << true << false << 4 << true;
    QTest::newRow("desktop core profile through Vulkan") << false << false << 3 << true;
    QTest::newRow("vulkan through Vulkan") << false << false << 6 << true;
}

void HardwareRenderRequestTest::answersContextRequestsByPresentation()
{
    QFETCH(bool, gles);
    QFETCH(bool, bridge);
    QFETCH(int, type);
    QFETCH(bool, accepted);
    m_handler.setGlesOnlyPresentation(gles);
    m_handler.setVulkanBridgeAvailable(bridge);
    // The spy records only what is emitted after it connects, so it has to exist before the
    // command is sent.
    QSignalSpy requested(&m_handler, &EnvironmentHandler::hardwareRenderingRequested);

    retro_hw_render_callback request{};
    request.context_type = retro_hw_context_type(type);
    request.version_major = 3;
    request.context_reset = resetContext;
    QCOMPARE(m_handler.handleCommand(RETRO_ENVIRONMENT_SET_HW_RENDER, &request), accepted);
    QCOMPARE(m_handler.supportsHardwareRendering(), accepted);
    QCOMPARE(requested.size(), accepted ? 1 : 0);
    // A refusal must leave no stored request at all. The return also keeps the checks below from
    // following a null pointer.
    if (!accepted) {
        QVERIFY(!m_handler.hwRenderCallback());
        return;
    }
    // The stored request keeps the core's own functions; the core gets ours back.
    QVERIFY(m_handler.hwRenderCallback()->context_reset == &resetContext);
    // These are static functions, so the core can be given them although this test never sets a
    // renderer.
    if (type != RETRO_HW_CONTEXT_VULKAN) {
        QVERIFY(request.get_proc_address == &OpenGLRenderer::getProcAddressCallback);
        QVERIFY(request.get_current_framebuffer == &OpenGLRenderer::getCurrentFramebufferCallback);
    } else {
        // No renderer exists yet: nothing was filled in for the core.
        QVERIFY(!request.get_current_framebuffer);
    }
}

void HardwareRenderRequestTest::turnsHardwareRenderingOffForAnUnknownType()
{
    retro_hw_render_callback request{};
    // An accepted request comes first, so that there is stored state which the refusal below has
    // to remove.
    request.context_type = RETRO_HW_CONTEXT_OPENGLES3;
    QVERIFY(m_handler.handleCommand(RETRO_ENVIRONMENT_SET_HW_RENDER, &request));
    request.context_type = RETRO_HW_CONTEXT_DIRECT3D;
    request.version_major = 11;
    Test::MessageLog::install();
    // Clearing after the first request makes the refused one supply the first two lines compared
    // below.
    Test::MessageLog::clear();
    QVERIFY(!m_handler.handleCommand(RETRO_ENVIRONMENT_SET_HW_RENDER, &request));
    QVERIFY(!m_handler.supportsHardwareRendering());
    QVERIFY(!m_handler.hwRenderCallback());
    // The log still says what the core asked for before it says why that was refused.
    QCOMPARE(Test::MessageLog::lines().mid(0, 2),
             (QStringList{u"EnvironmentHandler: core requests hardware rendering, context type "
                          "7 version 11 . 0"_s,
                          u"EnvironmentHandler: Unsupported hardware context type: 7"_s}));
}

void HardwareRenderRequestTest::prefersAnApiThePresentationCanShow_data()
{
    QTest::addColumn<bool>("gles");
    QTest::addColumn<bool>("bridge");
    QTest::addColumn<QByteArray>("wish");
    QTest::addColumn<int>("preferred");
    // Kept as int because the column is declared int, and Qt Test insists that a value has exactly
    // its column's type.
    const int vulkan = RETRO_HW_CONTEXT_VULKAN, gles3 = RETRO_HW_CONTEXT_OPENGLES3;
    QTest::newRow("GLES without bridge") << true << false << QByteArray() << gles3;
    QTest::newRow("GLES with bridge") << true << true << QByteArray() << vulkan;
    QTest::newRow("Vulkan presentation") << false << false << QByteArray() << vulkan;
    // A wish counts only if the presentation can show it: GLES without a bridge answers GLES 3
    // here, just as it does with no wish.
    QTest::newRow("vulkan wished, nowhere to show it")
        << true << false << QByteArray("Vulkan") << gles3;
    // With no wish this presentation prefers Vulkan, so the GLES 3 answer shows that the wish was
    // followed whatever its letter case.
    QTest::newRow("GLES wished in capitals") << false << false << QByteArray("GLES") << gles3;
    QTest::newRow("wish with a blank") << false << false << QByteArray(" vulkan") << vulkan;
    QTest::newRow("wish not understood") << true << false << QByteArray("metal") << gles3;
}

void HardwareRenderRequestTest::prefersAnApiThePresentationCanShow()
{
    QFETCH(bool, gles);
    QFETCH(bool, bridge);
    QFETCH(QByteArray, wish);
    QFETCH(int, preferred);
    m_handler.setGlesOnlyPresentation(gles);
    m_handler.setVulkanBridgeAvailable(bridge);
    if (!wish.isEmpty())
        qputenv("ZARVO_PREFERRED_HW_RENDER", wish);
    // No row expects NONE, so an answer the handler left untouched fails the comparison.
    retro_hw_context_type answer = RETRO_HW_CONTEXT_NONE;
    QVERIFY(m_handler.handleCommand(RETRO_ENVIRONMENT_GET_PREFERRED_HW_RENDER, &answer));
    QCOMPARE(int(answer), preferred);
}

void HardwareRenderRequestTest::offersNegotiationVersionTwoAndForgetsTheCoresPointers()
{
    // The caller names the interface type and the handler fills in the version: 0 goes in, 2 comes
    // back.
    retro_hw_render_context_negotiation_interface support{
        RETRO_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE_VULKAN, 0};
    QVERIFY(m_handler.handleCommand(73 | RETRO_ENVIRONMENT_EXPERIMENTAL, &support));
    QCOMPARE(support.interface_version, 2u);

    retro_hw_render_context_negotiation_interface_vulkan negotiation{};
    negotiation.interface_type = RETRO_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE_VULKAN;
    negotiation.interface_version = 1;
    QVERIFY(m_handler.handleCommand(RETRO_ENVIRONMENT_SET_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE,
                                    &negotiation));
    // The same address comes back, so the handler holds the core's pointer and not a copy. The
    // struct must therefore outlive that use.
    QCOMPARE(m_handler.pendingNegotiationInterface(), &negotiation);
    retro_hw_render_callback request{};
    request.context_type = RETRO_HW_CONTEXT_VULKAN;
    QVERIFY(m_handler.handleCommand(RETRO_ENVIRONMENT_SET_HW_RENDER, &request));

    // Both live in the core's library, which may close after this.
    m_handler.forgetCoreLibraryPointers();
    QVERIFY(!m_handler.pendingNegotiationInterface());
    QVERIFY(!m_handler.hwRenderCallback());
}

void HardwareRenderRequestTest::givesNoRenderInterfaceThroughTheGlesPresenterAlone()
{
    GlPresenter presenter;
    m_handler.setRenderer(&presenter);
    // The 1 is a marker that is never followed. Finding null afterwards proves that the handler
    // wrote the answer even though it refused the command.
    const retro_hw_render_interface *answer = reinterpret_cast<retro_hw_render_interface *>(1);
    QVERIFY(!m_handler.handleCommand(RETRO_ENVIRONMENT_GET_HW_RENDER_INTERFACE, &answer));
    QVERIFY(!answer);
    // The presenter is local and dies with this function while the handler lives on, so the
    // handler must let go of it first.
    m_handler.setRenderer(nullptr);
}

QTEST_GUILESS_MAIN(HardwareRenderRequestTest)
#include "HardwareRenderRequestTest.moc"
