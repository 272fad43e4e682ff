#pragma once

#include <QString>

// What every benchmark measures with and prints through, one line a figure on standard output.
// A missed target is printed as such; a benchmark fails only when it could not measure.

namespace Zarvo::Bench {

/// A figure that should not exceed `limit`.
void reportAtMost(const QString &what, double value, double limit, const QString &unit = {});
/// A figure that should reach `limit`.
void reportAtLeast(const QString &what, double value, double limit, const QString &unit = {});
/// A figure beside its baseline from the same run; their ratio should not exceed `limit`.
void reportRatio(const QString &what, double value, double baseline, double limit,
                 const QString &unit);
/// A figure that has no target.
void report(const QString &what, double value, const QString &unit);

/// CPU time of all threads of this process so far.
double cpuSeconds();
double residentMiB();
/// The highest residentMiB() since resetPeakResident().
double peakResidentMiB();
void resetPeakResident();

} // namespace Zarvo::Bench
