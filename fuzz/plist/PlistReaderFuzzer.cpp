// The XML property-list reader on arbitrary bytes. Whatever it accepts must survive a
// round trip through the writer unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "plist/Reader.h"
#include "plist/Writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qmh::plist::ReadResult r = qmh::plist::read(std::span<const uint8_t>(data, size));
    if (!r.value) {
        if (r.error.empty())
            std::abort();
        return 0;
    }
    const auto text = qmh::plist::writeXml(*r.value);
    if (!text)
        std::abort();  // everything read is writable
    const qmh::plist::ReadResult again = qmh::plist::read(*text);
    if (!again.value || !(*again.value == *r.value))
        std::abort();
    return 0;
}
