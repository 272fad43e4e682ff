#pragma once

#include "support/cores/InputProbe.h"

#include <QLibrary>
#include <QString>

namespace Zarvo::Test {

/// The input probe core, loaded by hand and given the input adapter's two callbacks, so a test
/// can run frames and read what the core was told.
class ProbeCore
{
public:
    ProbeCore();
    ~ProbeCore();

    bool isLoaded() const { return m_run != nullptr; }
    QString errorString() const { return m_library.errorString(); }
    /// One frame: the core polls and asks for every input.
    void run();
    const InputProbe::Memory &memory() const;
    int16_t answer(int slot) const { return memory().answers[slot]; }

private:
    QLibrary m_library;
    void (*m_run)() = nullptr;
    void (*m_deinit)() = nullptr;
    void (*m_unload)() = nullptr;
    void *(*m_memory)(unsigned) = nullptr;
};

} // namespace Zarvo::Test
