#pragma once

#include <QtGlobal>

// Counts the heap allocations of the calling thread, to show that a path allocates nothing once
// warm. Linking AllocationCounter.cpp puts a counting malloc into the test program.

namespace Zarvo::Test {

/// Allocations made by the calling thread since construction or `reset`.
class AllocationCounter
{
public:
    AllocationCounter() { reset(); }
    void reset();
    quint64 count() const;
    /// Bytes of the calling thread's largest allocation since the last counter's construction or
    /// `reset`: shows that a path sized by its input does not take all of a huge one.
    quint64 largest() const;

private:
    quint64 m_start = 0;
};

} // namespace Zarvo::Test

using Zarvo::Test::AllocationCounter;
