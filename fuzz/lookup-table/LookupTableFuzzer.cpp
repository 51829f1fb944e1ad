// Any bytes as a lookup-table file the user picks: read or refused, never a fault. A table
// read holds codes of 0-1023 only; a refused one leaves the caller's tables as they were.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/TempFolder.h"
#include "vantrelwood-utility/LookupTableFile.h"

namespace {

const std::string& tableFile() {
    static const qmh::testsupport::TempFolder kFolder("qmh-lut-fuzz");
    static const std::string kFile = [] {
        if (kFolder.path().empty()) {
            std::abort();
        }
        return (kFolder.path() / "table.txt").string();
    }();
    return kFile;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& file = tableFile();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        if (!out) {
            std::abort();
        }
    }
    constexpr uint16_t kUntouched = 0xBEEF;
    qmh::vantrelwood::GammaTables tables;
    tables.red.fill(kUntouched);
    tables.green.fill(kUntouched);
    tables.blue.fill(kUntouched);
    const auto result = qmh::vantrelwood::readLookupTableFile(file, tables);
    using qmh::vantrelwood::LookupTableRead;
    for (const auto* channel : {&tables.red, &tables.green, &tables.blue}) {
        for (uint16_t code : *channel) {
            if (result == LookupTableRead::kOk ? code > 1023 : code != kUntouched) {
                std::abort();
            }
        }
    }
    if (result == LookupTableRead::kUnreadable) {
        std::abort();  // a regular file of ours is always readable
    }
    return 0;
}
