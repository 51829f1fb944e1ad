/*
 * Saves a stored frame as a PNG when the path and pixel format allow it, and otherwise as a text
 * header line followed by the raw bytes. The raw form is written to a ".tmp" file beside the
 * target and renamed over it only after a complete write and close.
 */
#include "FrameDump.h"

#include <cstdio>
#include <memory>
#include <string_view>

#include "media/PngFile.h"

namespace qmh::pellorinsim {

bool writeFrameDump(const StoredFrame& frame, const std::string& path) {
    if (std::string_view(path).ends_with(".png") && media::pngWritableFormat(frame.pixelFormat)) {
        return media::writePng(path, frame.pixelFormat, frame.width, frame.height,
                               frame.bytes.data(), frame.rowBytes);
    }
    const std::string temporary = path + ".tmp";
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(temporary.c_str(), "wb"), &std::fclose);
    if (!file) {
        return false;
    }
    const uint32_t f = frame.pixelFormat;
    char format[16];
    // Only visible characters are written as text, since a space would split the header's fields:
    // 0x42475241 becomes BGRA, while 32 is written as a number.
    const bool printable = f >= 0x10000 && [&] {
        for (int shift = 24; shift >= 0; shift -= 8) {
            const unsigned char ch = (f >> shift) & 0xFF;
            if (ch < 0x21 || ch > 0x7E) {
                return false;
            }
        }
        return true;
    }();
    if (printable) {
        std::snprintf(format, sizeof format, "%c%c%c%c", char(f >> 24), char(f >> 16), char(f >> 8),
                      char(f));
    } else {
        std::snprintf(format, sizeof format, "%u", f);
    }
    const bool ok =
        std::fprintf(file.get(), "QMHFRAME %s %u %u %u\n", format, frame.width, frame.height,
                     frame.rowBytes) > 0 &&
        std::fwrite(frame.bytes.data(), 1, frame.bytes.size(), file.get()) == frame.bytes.size();
    // The close comes first in the test so that it happens even after a failed write, and buffered
    // data may fail only here.
    if (std::fclose(file.release()) != 0 || !ok) {
        std::remove(temporary.c_str());
        return false;
    }
    // Readers never see half a file.
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace qmh::pellorinsim
