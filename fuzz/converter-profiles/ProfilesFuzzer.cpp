// The user defaults file as the input: whatever property list stands under "Profiles", the
// profile operations enumerate it, apply every profile of the base model to a virtual box and
// create a new one, without crashing.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BoxRecord.h"
#include "converter/VantrelwoodDevice.h"
#include "converter/VantrelwoodProfileManager.h"
#include "iokit/Testing.h"
#include "testsupport/TempFolder.h"
#include "vantrelwood-sim/VantrelwoodSim.h"

namespace {

constexpr char kApplication[] = "com.quillmarsh-design.vantrelwood-utility";
// Profiles applied at most, so one input stays quick.
constexpr int kMostProfiles = 8;

const std::filesystem::path& defaultsFile() {
    static const qmh::testsupport::TempFolder kFolder("qmh-profiles-fuzz");
    static const std::filesystem::path kFile = [] {
        if (kFolder.path().empty()) {
            std::abort();
        }
        setenv("XDG_CONFIG_HOME", kFolder.path().c_str(), 1);
        return qmh::prefs::userDefaultsFile(kApplication);
    }();
    return kFile;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path& file = defaultsFile();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));

    qmh::iokit::testing::ScopedRegistry registry;
    auto sim = qmh::vantrelwoodsim::publishBox({});
    const qmh::converter::testing::BoxRecord record = qmh::converter::testing::openBox();
    VantrelwoodInstanceRec* box = record.get();
    {
        qmh::prefs::UserDefaults defaults(kApplication);
        VantrelwoodProfileManager profiles(defaults);
        VantrelwoodDevice device(box, &profiles, nullptr);
        int applied = 0;
        for (auto name = profiles.enumerateProfiles(0, true); name && applied < kMostProfiles;
             name = profiles.enumerateProfiles(0, false), ++applied) {
            device.initialiseFromProfile(*name);
            if (device.getCurrentProfile() != *name) {
                std::abort();  // applied, in whole or part, it is the profile in use
            }
        }
        // A name in use is refused; a new one is stored.
        const bool existed = profiles.profileExists(0, "fuzz");
        const bool created = device.createProfileOfSettings("fuzz");
        if ((created && existed) || (created && !profiles.profileExists(0, "fuzz"))) {
            std::abort();
        }
    }
    return 0;
}
