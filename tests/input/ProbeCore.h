#pragma once

#include "emulation/CoreLoader.h"
#include "support/cores/InputProbe.h"

#include <QString>

namespace Zarvo::Test {

/// The input probe core, opened with the core host's loader and given the input adapter's two
/// callbacks, so a test can run frames and read what the core was told.
class ProbeCore
{
public:
    ProbeCore();
    ~ProbeCore();

    bool isLoaded() const { return m_gameLoaded; }
    QString errorString() const { return m_loader.lastError(); }
    /// One frame: the core polls and asks for every input.
    void run();
    const InputProbe::Memory &memory() const;
    int16_t answer(int slot) const { return memory().answers[slot]; }

private:
    CoreLoader m_loader;
    bool m_gameLoaded = false;
};

} // namespace Zarvo::Test
