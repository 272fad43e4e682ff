#pragma once

#include <QStringList>

// Every Qt message of the test process, from whichever thread logged it (the render thread logs
// too), for tests that look for a line. Messages still reach the previous handler.

namespace Zarvo::Test::MessageLog {

void install();
void clear();
/// A copy, safe to read while other threads go on logging.
QStringList lines();

} // namespace Zarvo::Test::MessageLog
