#pragma once

#include <QString>
#include <QStringList>

namespace Zarvo {

/// One option as a core declares it.
struct CoreOptionDefinition
{
    QString key;
    QString label; ///< the key itself when the core gives none
    QString info;
    QString categoryKey; ///< kept and remembered, not shown
    QStringList values;  ///< empty: the core takes any text
    QStringList valueLabels;
    QString defaultValue;
    bool visible = true;

    friend bool operator==(const CoreOptionDefinition &, const CoreOptionDefinition &) = default;
};

} // namespace Zarvo
