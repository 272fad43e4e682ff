#pragma once

#include <QList>
#include <QString>

// Built-in option values for cores whose own defaults do not suit the target devices.

namespace Zarvo {

struct CoreOptionPreset
{
    const char *key;
    const char *value;
};

/// mupen64plus values that hold whatever the presentation.
const QList<CoreOptionPreset> &mupen64plusFixedPresets();
/// mupen64plus screen sizes, for a GLES-only presentation or otherwise.
const QList<CoreOptionPreset> &mupen64plusScreenPresets(bool glesOnly);
const QList<CoreOptionPreset> &dolphinPresets();

} // namespace Zarvo
