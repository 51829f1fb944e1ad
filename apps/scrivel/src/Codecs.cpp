// The codec look-ups: compressor manufacturers, the DVCPRO HD conversions and the loading of
// the image-conversion library that makes them.
#include <dlfcn.h>
#include <libgen.h>
#include <limits.h>
#include <stdlib.h>

#include <cerrno>
#include <string>

#include "diag/Diagnostics.h"
#include "media/Components.h"
#include "scrivel/Dvcpro.h"
#include "scrivel/Scrivel.h"

namespace QMH {

namespace {

using qmh::media::Fcc;

// Each row holds the codec type, whether rows narrow 4 to 3 or else 3 to 2, the output width and
// bytes, the converter's format, the one source width accepted and the compressor name. The widths
// follow from the ratio: 1920 * 3 / 4 = 1440, 1920 * 2 / 3 = 1280 and 1280 * 3 / 4 = 960.
constexpr DvcproConversion kDvcpro[] = {
    {Fcc("dvh5"), true, 1440, 576000, qmh::pixwright::kDvcproHd1080i50, 1920, "DVCPRO HD 1080i50"},
    {Fcc("dvh6"), false, 1280, 480000, qmh::pixwright::kDvcproHd1080i60, 1920, "DVCPRO HD 1080i60"},
    {Fcc("dvhp"), true, 960, 240000, qmh::pixwright::kDvcproHd720p60, 1280, "DVCPRO HD 720p60"},
    {Fcc("dvhq"), true, 960, 288000, qmh::pixwright::kDvcproHd720p50, 1280, "DVCPRO HD 720p50"},
};

// The manufacturer reported for a DVCPRO HD type that only the loaded conversion library handles.
constexpr uint32_t kW00t = Fcc("w00t");

// The library's path from the executable's own directory: never from the current directory,
// which would let whoever starts the server choose the code it runs.
std::string pixwrightPath() {
    char exe[PATH_MAX];
    if (realpath("/proc/self/exe", exe) == nullptr) {
        return {};
    }
    // dirname may change its argument, which is why it gets the local array. An executable in
    // /opt/x/bin leads to /opt/x/bin/../Frameworks.
    return std::string(dirname(exe)) + "/../Frameworks/Pixwright.framework/libpixwright.so";
}

}  // namespace

// The result points into the constant table, so it stays valid and is not freed; null means the
// type has no conversion.
const DvcproConversion* findDvcproConversion(uint32_t codecType) {
    for (const DvcproConversion& c : kDvcpro) {
        if (c.codecType == codecType) {
            return &c;
        }
    }
    return nullptr;
}

long Scrivel::GetCodecManufacturer(int codecType) {
    // The zero manufacturer and flags match any compressor of this type.
    ComponentDescription looking{kCompressorComponentType, static_cast<OSType>(codecType), 0, 0, 0};
    Component compressor = FindNextComponent(nullptr, &looking);
    if (compressor != nullptr) {
        ComponentDescription found{};
        OSErr info = GetComponentInfo(compressor, &found, nullptr, nullptr, nullptr);
        if (info != kNoErr) {
            QMH_DIAG("GetComponentInfo returned %ld", static_cast<long>(info));
            return 0;
        }
        // Signed, as "SetVideoCodecVendor" reads it back.
        return static_cast<int32_t>(found.componentManufacturer);
    }
    // Reached only without an installed compressor, in the same order of preference as
    // InitialiseVideoTrack.
    if (mPixwright != nullptr && findDvcproConversion(static_cast<uint32_t>(codecType))) {
        return static_cast<int32_t>(kW00t);
    }
    return 0;
}

long Scrivel::LoadPixwrightFramework() {
    std::string path = pixwrightPath();
    if (path.empty()) {
        QMH_DIAG("realpath(\"/proc/self/exe\") failed");
        return ENOMEM;
    }
    // The function pointer goes with the library, since it points into code that dlclose may
    // unmap. A failure further down therefore leaves no library loaded.
    if (mPixwright != nullptr) {
        dlclose(mPixwright);
        mPixwright = nullptr;
        mConvertFunc = nullptr;
    }
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of an encode.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        QMH_DIAG("dlopen(\"%s\") failed: %s", path.c_str(), dlerror());
        return ENOENT;
    }
    long result = 0;
    auto initialize =
        reinterpret_cast<PW_InitializeFunc>(dlsym(library, qmh::pixwright::kInitializeName));
    PW_ConvertFunc convert = nullptr;
    if (initialize == nullptr) {
        QMH_DIAG("dlsym(\"PW_Initialize\") failed");
        result = ENOENT;
    } else if (int status = initialize(); status != 0) {
        QMH_DIAG("pwInitFunc() returned %ld", static_cast<long>(status));
        result = status;
    } else {
        convert = reinterpret_cast<PW_ConvertFunc>(dlsym(library, qmh::pixwright::kConvertName));
        if (convert == nullptr) {
            QMH_DIAG("dlsym(\"PW_Convert\") failed");
            result = ENOENT;
        }
    }
    if (result != 0) {
        dlclose(library);
        return result;
    }
    // Set together and only after initialisation and both look-ups succeeded, so a loaded library
    // comes with its convert function.
    mPixwright = library;
    mConvertFunc = convert;
    return 0;
}

}  // namespace QMH
