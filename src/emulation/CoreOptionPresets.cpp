/*
 * Holds fixed key and value pairs for the options of two cores, one family of keys starting with
 * "mupen64plus-" and the other with "dolphin_". Each function builds its tables on the first call
 * and afterwards returns a reference to the same constant list, so callers may keep the reference
 * while the program runs but cannot change the entries. Nothing is applied here; the functions
 * only supply the data. The mupen64plus values are split in two, those that are the same
 * everywhere and the screen sizes that depend on the caller's flag.
 */
#include "emulation/CoreOptionPresets.h"

namespace Zarvo {

const QList<CoreOptionPreset> &mupen64plusFixedPresets()
{
    // Values are text, numbers included, and a libretro core compares them as strings, so the
    // spelling must be kept for each option: "True" for one, "Enabled" or "disabled" for another.
    // No key appears twice, and the two screen size keys are left to `mupen64plusScreenPresets`,
    // so the lists can be combined in either order without one overriding the other.
    static const QList<CoreOptionPreset> presets = {
        {"mupen64plus-aspect", "4:3"},
        {"mupen64plus-alt-map", "False"},
        {"mupen64plus-ForceDisableExtraMem", "False"},
        {"mupen64plus-IgnoreTLBExceptions", "False"},
        {"mupen64plus-DitheringPattern", "False"},
        {"mupen64plus-DitheringQuantization", "False"},
        {"mupen64plus-EnableCopyAuxToRDRAM", "False"},
        {"mupen64plus-EnableCopyColorFromRDRAM", "False"},
        {"mupen64plus-EnableEnhancedHighResStorage", "False"},
        {"mupen64plus-EnableEnhancedTextureStorage", "False"},
        {"mupen64plus-EnableHiResAltCRC", "False"},
        {"mupen64plus-EnableHWLighting", "False"},
        {"mupen64plus-EnableInaccurateTextureCoordinates", "False"},
        {"mupen64plus-EnableLegacyBlending", "False"},
        {"mupen64plus-EnableN64DepthCompare", "False"},
        {"mupen64plus-EnableTexCoordBounds", "False"},
        {"mupen64plus-RDRAMImageDitheringMode", "False"},
        {"mupen64plus-ThreadedRenderer", "False"},
        {"mupen64plus-txHiresEnable", "False"},
        {"mupen64plus-txHiresFullAlphaChannel", "False"},
        {"mupen64plus-parallel-rdp-native-texture-lod", "False"},
        {"mupen64plus-parallel-rdp-super-sampled-read-back", "False"},
        {"mupen64plus-FrameDuping", "False"},
        {"mupen64plus-EnableFBEmulation", "True"},
        {"mupen64plus-EnableFragmentDepthWrite", "True"},
        {"mupen64plus-EnableLODEmulation", "True"},
        {"mupen64plus-EnableShadersStorage", "True"},
        {"mupen64plus-EnableTextureCache", "True"},
        {"mupen64plus-HybridFilter", "True"},
        {"mupen64plus-txCacheCompression", "True"},
        {"mupen64plus-txFilterIgnoreBG", "True"},
        {"mupen64plus-parallel-rdp-dither-filter", "True"},
        {"mupen64plus-parallel-rdp-divot-filter", "True"},
        {"mupen64plus-parallel-rdp-gamma-dither", "True"},
        {"mupen64plus-parallel-rdp-native-tex-rect", "True"},
        {"mupen64plus-parallel-rdp-super-sampled-read-back-dither", "True"},
        {"mupen64plus-parallel-rdp-synchronous", "True"},
        {"mupen64plus-parallel-rdp-vi-aa", "True"},
        {"mupen64plus-parallel-rdp-vi-bilinear", "True"},
        {"mupen64plus-CountPerOp", "0"},
        {"mupen64plus-CountPerOpDenomPot", "0"},
        {"mupen64plus-FXAA", "0"},
        {"mupen64plus-MaxHiResTxVramLimit", "0"},
        {"mupen64plus-MultiSampling", "0"},
        {"mupen64plus-OverscanBottom", "0"},
        {"mupen64plus-OverscanLeft", "0"},
        {"mupen64plus-OverscanRight", "0"},
        {"mupen64plus-OverscanTop", "0"},
        {"mupen64plus-parallel-rdp-overscan", "0"},
        {"mupen64plus-astick-deadzone", "15"},
        {"mupen64plus-astick-sensitivity", "100"},
        {"mupen64plus-d-cbutton", "C3"},
        {"mupen64plus-l-cbutton", "C2"},
        {"mupen64plus-r-cbutton", "C1"},
        {"mupen64plus-u-cbutton", "C4"},
        {"mupen64plus-pak1", "memory"},
        {"mupen64plus-pak2", "none"},
        {"mupen64plus-pak3", "none"},
        {"mupen64plus-pak4", "none"},
        {"mupen64plus-angrylion-multithread", "all threads"},
        {"mupen64plus-angrylion-overscan", "disabled"},
        {"mupen64plus-angrylion-sync", "Low"},
        {"mupen64plus-angrylion-vioverlay", "Filtered"},
        {"mupen64plus-cpucore", "dynamic_recompiler"},
        {"mupen64plus-BackgroundMode", "OnePiece"},
        {"mupen64plus-BilinearMode", "standard"},
        {"mupen64plus-CorrectTexrectCoords", "Off"},
        {"mupen64plus-EnableCopyColorToRDRAM", "Async"},
        {"mupen64plus-EnableCopyDepthToRDRAM", "Software"},
        {"mupen64plus-EnableNativeResFactor", "4"},
        {"mupen64plus-EnableNativeResTexrects", "Disabled"},
        {"mupen64plus-EnableOverscan", "Enabled"},
        {"mupen64plus-GLideN64IniBehaviour", "late"},
        {"mupen64plus-MaxTxCacheSize", "8000"},
        {"mupen64plus-txEnhancementMode", "None"},
        {"mupen64plus-txFilterMode", "None"},
        {"mupen64plus-parallel-rdp-deinterlace-method", "Bob"},
        {"mupen64plus-parallel-rdp-downscaling", "1/8"},
        {"mupen64plus-parallel-rdp-upscaling", "8x"},
        {"mupen64plus-Framerate", "Fullspeed"},
        {"mupen64plus-virefresh", "Auto"},
    };
    return presets;
}

// Both tables are built on the first call, whichever is asked for, and a later call with the other
// flag leaves a reference obtained earlier untouched.
const QList<CoreOptionPreset> &mupen64plusScreenPresets(bool glesOnly)
{
    // Both sizes share one height: 1280x720 is 16:9 and 960x720 is 4:3.
    static const QList<CoreOptionPreset> gles = {
        {"mupen64plus-169screensize", "1280x720"},
        {"mupen64plus-43screensize", "960x720"},
    };
    // The same two keys with three times the width and height, 3 x 1280 = 3840 and 3 x 720 = 2160,
    // which makes nine times the pixels. A key added to one table belongs in the other too, or the
    // option would be set for one value of the flag only.
    static const QList<CoreOptionPreset> other = {
        {"mupen64plus-169screensize", "3840x2160"},
        {"mupen64plus-43screensize", "2880x2160"},
    };
    return glesOnly ? gles : other;
}

const QList<CoreOptionPreset> &dolphinPresets()
{
    // These keys are joined with underscores and take a lower-case "enabled", unlike the "True" of
    // the mupen64plus switches.
    static const QList<CoreOptionPreset> presets = {
        {"dolphin_efb_scaled_copy", "enabled"},
        {"dolphin_efb_to_texture", "enabled"},
    };
    return presets;
}

} // namespace Zarvo
