#include "support/Files.h"

#include <QFile>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// Stands in for libFuzzer's main: feeds each named file to the fuzzer once.
int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const auto input = Zarvo::readFile(QFile::decodeName(argv[i]));
        if (!input)
            return 1;
        qInfo("replaying %s", argv[i]);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(input->constData()),
                               input->size());
    }
    return argc > 1 ? 0 : 1;
}
