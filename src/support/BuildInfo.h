#pragma once

namespace Zarvo::BuildInfo {

/// The first eight hex digits of the commit the library was built from, else "00000000".
const char *id();
const char *date();
const char *time();

} // namespace Zarvo::BuildInfo
