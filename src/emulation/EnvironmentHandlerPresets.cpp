// The values a core starts with before it declares anything: built-in presets, then what the user
// stored in an earlier run, then what the environment forces.

#include "emulation/CoreOptionPresets.h"
#include "emulation/EnvironmentHandler.h"
#include "support/LogCategories.h"

#include <QDebug>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// Builds a core's starting values in layers inside m_options, where a later insert replaces an
// earlier one for the same key. configureForCore chooses presets by the core's name or path and by
// how frames can be presented, then calls loadStoredOptions and applyForcedOptions. It has to run
// before the core declares its options, because a declaration adds defaults only for keys without
// a value. The keys it leaves in m_presetOptions are what handleCoreOptionsV2 checks against the
// declaration.
void writePresets(QMap<QString, QString> &options, const QList<CoreOptionPreset> &presets)
{
    for (const CoreOptionPreset &preset : presets)
        options.insert(QString::fromLatin1(preset.key), QString::fromLatin1(preset.value));
}

} // namespace

void EnvironmentHandler::configureForCore(const QString &coreName, const QString &corePath)
{
    // Must come first, since loadStoredOptions finds its settings group through m_coreName.
    m_coreName = coreName;
    qCInfo(zarvoEmulation) << "EnvironmentHandler: configuring for core" << coreName << "at"
                           << corePath;

    auto inGroup = [&](QLatin1StringView marker) {
        return coreName.contains(marker, Qt::CaseInsensitive)
            || corePath.contains(marker, Qt::CaseInsensitive);
    };

    if (inGroup("mupen64plus"_L1)) {
        qCDebug(zarvoEmulation)
            << "EnvironmentHandler: Detected mupen64plus - setting parallel-rdp options";
        writePresets(m_options, mupen64plusScreenPresets(m_glesOnlyPresentation));
        writePresets(m_options, mupen64plusFixedPresets());
        m_options.insert(u"mupen64plus-rdp-plugin"_s, u"parallel"_s);
        m_options.insert(u"mupen64plus-rsp-plugin"_s, u"parallel"_s);
        // Replaces both parallel values just inserted, so the two plugins change as a pair.
        if (m_glesOnlyPresentation) {
            m_options.insert(u"mupen64plus-rdp-plugin"_s, u"gliden64"_s);
            m_options.insert(u"mupen64plus-rsp-plugin"_s, u"hle"_s);
            qCInfo(zarvoEmulation)
                << "EnvironmentHandler: mupen64plus -- GLideN64 and HLE, because parallel-rdp is"
                   " Vulkan and this device presents through GLES";
        }
    }

    if (coreName.contains("dolphin"_L1))
        writePresets(m_options, dolphinPresets());

    if (inGroup("armsx2"_L1)) {
        const QString forced = QString::fromUtf8(qgetenv("ZARVO_ARMSX2_RENDERER"));
        if (!forced.isEmpty()) {
            m_options.insert(u"armsx2_renderer"_s, forced);
            qCInfo(zarvoEmulation) << "EnvironmentHandler: armsx2 -- renderer forced to" << forced
                                   << "by ZARVO_ARMSX2_RENDERER";
        } else if (m_glesOnlyPresentation && !m_vulkanBridgeAvailable) {
            // Reached only when Vulkan output has nowhere to go. With the bridge present nothing
            // is inserted here, and the choice is left to the later layers or the core.
            m_options.insert(u"armsx2_renderer"_s, u"Software"_s);
            qCInfo(zarvoEmulation)
                << "EnvironmentHandler: armsx2 -- software GS, because this device cannot present"
                   " Vulkan output";
        }
    }

    m_options.insert(u"beetle_psx_hw_renderer"_s, u"hardware"_s);

    const QString swanstation = QString::fromUtf8(qgetenv("ZARVO_SWANSTATION_RENDERER"));
    if (!swanstation.isEmpty()) {
        m_options.insert(u"swanstation_GPU_Renderer"_s, swanstation);
        qCInfo(zarvoEmulation) << "EnvironmentHandler: swanstation -- renderer forced to"
                               << swanstation << "by ZARVO_SWANSTATION_RENDERER";
    } else {
        m_options.insert(u"swanstation_GPU_Renderer"_s,
                         m_glesOnlyPresentation ? u"opengl"_s : u"auto"_s);
    }

    // The order sets the precedence: a preset of auto, a stored opengl and a forced vulkan for one
    // key end as vulkan, and without the forced entry as opengl.
    loadStoredOptions();
    applyForcedOptions();
    m_optionsUpdated = true;

    // Rebuilt after all layers, so stored and forced keys are checked as well as the built-in
    // ones.
    m_presetOptions.clear();
    for (auto it = m_options.cbegin(); it != m_options.cend(); ++it)
        m_presetOptions.insert(it.key());
}

} // namespace Zarvo
