// A device object on a virtual box of its own, with an owner that counts notifications and a
// profile store in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BoxRecord.h"
#include "converter/VantrelwoodDevice.h"
#include "converter/VantrelwoodProfileManager.h"
#include "iokit/Testing.h"
#include "testsupport/TempFolder.h"
#include "vantrelwood-sim/VantrelwoodSim.h"

namespace qmh::converter::test {

inline constexpr char kApplication[] = "com.quillmarsh-design.vantrelwood-utility";

struct CountingOwner : VantrelwoodDeviceOwner {
    int changes = 0;
    void deviceSettingsChanged() override { ++changes; }
};

// Lets tests start from a profile in use.
class TestDevice : public VantrelwoodDevice {
public:
    using VantrelwoodDevice::VantrelwoodDevice;
    void pretendProfile(std::string name) { mCurrentProfile = std::move(name); }
};

// The user defaults live in the rig's folder while it lives.
struct ConfigHome {
    explicit ConfigHome(const std::filesystem::path& path) {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
            previous = old;
        }
        setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    }
    ~ConfigHome() {
        if (previous.empty()) {
            unsetenv("XDG_CONFIG_HOME");
        } else {
            setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
        }
    }
    std::string previous;
};

// The model's profile as plistlib reads the defaults file: "label=text" lines in key order,
// then "lastProfile=name".
inline std::string readWithPlistlib(const std::filesystem::path& file, uint32_t model,
                                    const std::string& profile) {
    const std::string command =
        "python3 -c 'import plistlib,sys\n"
        "d = plistlib.load(open(sys.argv[1], \"rb\"))\n"
        "p = d[\"Profiles\"][sys.argv[2]][sys.argv[3]]\n"
        "for k in sorted(p): print(k + \"=\" + p[k])\n"
        "print(\"lastProfile=\" + d[\"lastProfile\"])' '" +
        file.string() + "' " + std::to_string(model) + " '" + profile + "'";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
            out += buffer;
        }
        EXPECT_EQ(pclose(pipe), 0);
    }
    return out;
}

struct DeviceRig {
    qmh::iokit::testing::ScopedRegistry registry;
    qmh::testsupport::TempFolder folder{"qmh-device"};
    ConfigHome home{folder.path()};
    std::unique_ptr<qmh::prefs::UserDefaults> defaults =
        std::make_unique<qmh::prefs::UserDefaults>(kApplication);
    VantrelwoodProfileManager profiles{*defaults};
    std::shared_ptr<qmh::vantrelwoodsim::SimBox> sim;
    testing::BoxRecord record;
    VantrelwoodInstanceRec* box;  // the record, as the driver functions take it
    CountingOwner owner;
    std::unique_ptr<TestDevice> device;

    explicit DeviceRig(const qmh::vantrelwoodsim::BoxConfig& config = {})
        : sim(qmh::vantrelwoodsim::publishBox(config)),
          record(testing::openBox()),
          box(record.get()),
          device(std::make_unique<TestDevice>(box, &profiles, &owner)) {}

    // Sets a word of the box as a driver call would, without the device.
    void preset(BoxSelector setter, std::vector<uint64_t> scalars) {
        const IOReturn r =
            IOConnectCallScalarMethod(box->connection, selectorValue(setter), scalars.data(),
                                      uint32_t(scalars.size()), nullptr, nullptr);
        EXPECT_EQ(r, kIOReturnSuccess) << boxMethod(setter).name;
    }

    // The setter calls the box got since the log was cleared: selector and scalars.
    std::vector<std::pair<BoxSelector, std::vector<uint64_t>>> writes() const {
        std::vector<std::pair<BoxSelector, std::vector<uint64_t>>> out;
        for (const qmh::vantrelwoodsim::CallRecord& c : sim->calls()) {
            const CardMethodInfo& m = boxMethod(c.selector);
            if (m.shape == CallShape::writeScalar || m.shape == CallShape::writeStruct) {
                out.emplace_back(BoxSelector(c.selector), c.scalarsIn);
            }
        }
        return out;
    }
};

}  // namespace qmh::converter::test
