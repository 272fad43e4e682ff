#pragma once

#include <QStringList>

// Every Qt message of the test process, from whichever thread logged it (the render thread logs
// too), for tests that look for a line. Messages still reach the previous handler.

namespace Zarvo::Test::MessageLog {

/// Starts recording; a second call changes nothing.
void install();
void clear();
/// A copy, safe to read while other threads go on logging.
QStringList lines();
/// The lines that begin with `opening`, in the order they were logged.
QStringList startingWith(const QString &opening);
/// The validation layer's errors, as the library logs them when ZARVO_VULKAN_VALIDATION is set.
QStringList validationErrors();

} // namespace Zarvo::Test::MessageLog
