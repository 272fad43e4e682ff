#pragma once

#include <QList>
#include <QString>

namespace Zarvo {

/// A controller type a core offers for a port.
struct ControllerDescription
{
    unsigned id = 0; ///< libretro device id, possibly a subclass id
    QString desc;
};

/// The device to plug into a port: the plain RetroPad when offered, else a RetroPad subclass, else
/// the first type the core lists; the RetroPad for an empty list.
unsigned chooseControllerDevice(const QList<ControllerDescription> &types);

} // namespace Zarvo
