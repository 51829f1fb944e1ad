// Every operation of a device object of any model on a virtual box of that model whose words
// come from the input, with one method failing after a number of good calls. No operation may
// crash; a getter that answers true gives a value of its vocabulary; handed-out arrays are freed by
// their owner (leaks show under the sanitizer).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>

#include "BoxRecord.h"
#include "converter/PlatformAbstraction.h"
#include "converter/TrennelDevice.h"
#include "converter/VantrelwoodDevice.h"
#include "converter/VantrelwoodDeviceHalvern.h"
#include "converter/VantrelwoodDeviceLumo.h"
#include "converter/VantrelwoodDeviceOstrell.h"
#include "converter/VantrelwoodDeviceZavi.h"
#include "converter/VantrelwoodDeviceZavi2.h"
#include "iokit/Testing.h"
#include "vantrelwood-sim/VantrelwoodSim.h"

namespace {

using enum BoxSelector;

// Hands out the input's bytes in order and then zeros once they run out, so a short or empty input
// still drives every step below. It only points at the bytes, which must outlive it.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // The first byte is the highest: 01 02 03 04 gives 0x01020304, and if only 01 02 are left,
    // 0x01020000.
    uint32_t word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) {
            w = w << 8 | byte();
        }
        return w;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// The failing requirement's line is named (the default argument is the caller's line).
void require(bool condition, int line = __builtin_LINE()) {
    // Aborts instead of using assert, so the check also holds in builds with NDEBUG and the fuzzer
    // keeps the input as a crash.
    if (!condition) {
        std::fprintf(stderr, "requirement of line %d failed\n", line);
        std::abort();
    }
}

bool oneOf(uint32_t v, std::initializer_list<uint32_t> values) {
    for (uint32_t x : values) {
        if (v == x) {
            return true;
        }
    }
    return false;
}

void preset(io_connect_t c, BoxSelector setter, std::initializer_list<uint64_t> scalars) {
    IOConnectCallScalarMethod(c, selectorValue(setter), scalars.begin(), uint32_t(scalars.size()),
                              nullptr, nullptr);
}

// The first input byte picks an entry modulo the length: 9 % 7 = 2 is kModelID_Halvern. Reordering
// or extending the list changes which model a saved input runs.
constexpr VantrelwoodModelID kModels[] = {kModelID_Vantrelwood, kModelID_Lumo,    kModelID_Halvern,
                                          kModelID_Zavi,        kModelID_Ostrell, kModelID_Zavi2,
                                          kModelID_Trennel};

// The base class serves kModelID_Vantrelwood and any model without a case, so a model added to
// kModels but not here would silently run as the base class.
std::unique_ptr<VantrelwoodDevice> deviceOf(VantrelwoodModelID model, VantrelwoodInstanceRec* box) {
    switch (model) {
        case kModelID_Lumo:
            return std::make_unique<VantrelwoodDeviceLumo>(box, nullptr, nullptr);
        case kModelID_Halvern:
            return std::make_unique<VantrelwoodDeviceHalvern>(box, nullptr, nullptr);
        case kModelID_Zavi:
            return std::make_unique<VantrelwoodDeviceZavi>(box, nullptr, nullptr);
        case kModelID_Ostrell:
            return std::make_unique<VantrelwoodDeviceOstrell>(box, nullptr, nullptr);
        case kModelID_Zavi2:
            return std::make_unique<VantrelwoodDeviceZavi2>(box, nullptr, nullptr);
        case kModelID_Trennel:
            return std::make_unique<TrennelDevice>(box, nullptr, nullptr);
    }
    return std::make_unique<VantrelwoodDevice>(box, nullptr, nullptr);
}

// The Halvern family's own operations.
void extras(VantrelwoodDeviceHalvern& d, Input& in) {
    // The value starts at 0, which the accepted list does not hold, so a getter that answers true
    // without storing anything fails the check.
    _VantrelwoodPort p = {kPortType_DviVideo, kPortDirection_Out, 0, 0};
    if (d.getDviVideoOutSrc(&p)) {
        require(oneOf(p.value, {1, 2}));
    }
    p.value = in.byte() % 4;
    d.setDviVideoOutSrc(&p);
    static uint16_t red[1024], green[1024], blue[1024];
    if (d.readGammaTables(red, green, blue)) {
        for (int i = 0; i < 1024; ++i) {
            require(red[i] < 1024 && green[i] < 1024 && blue[i] < 1024);
        }
    }
    // The right side is evaluated first, so the word is consumed before the index byte. The index
    // is at most 255 * 4 = 1020, inside the table. The value is cut to 16 bits and may exceed
    // 1023, the highest code accepted from a read.
    red[in.byte() * 4] = uint16_t(in.word());
    d.writeGammaTables(red, green, blue, in.byte() & 1, nullptr);
    bool on = false;
    uint32_t value = 0;
    d.getDviBlueOnlyMode(&on);
    d.setDviBlueOnlyMode(in.byte() & 1);
    if (d.getDviForcedPulldownRatio(&on, &value)) {
        require(oneOf(value, {1, 2, 4, 8, 16}));
    }
    d.setDviForcedPulldownRatio(in.byte() & 1, in.byte() % 20);
    if (d.getDviScalingSdMode(&value)) {
        require(oneOf(value, {1, 2, 4}));
    }
    d.setDviScalingSdMode(in.byte() % 6);
    if (d.getDviOutputPosition(&value)) {
        require(oneOf(value, {1, 2, 4, 8, 16}));
    }
    d.setDviOutputPosition(in.byte() % 20);
    d.setDviHD24Interpretation(in.byte() & 1);
    if (d.getAudioDeembedderAlignment(&value)) {
        require(oneOf(value, {1, 2}));
    }
    d.setLedBrightness(in.byte());
    uint8_t level = 0;
    if (d.getLedBrightness(&level)) {
        // The byte set just before can be anything from 0 to 255, yet a level read back must lie
        // in 1 to 127.
        require(level >= 1 && level <= 127);
    }
    d.setLedFlashing(in.byte() & 1);
    uint32_t temperature = 0;
    if (d.getThermalStatus(&temperature, in.byte() & 1, &value)) {
        require(value <= 3);
    }
    d.setLowSpeedFanOperation(in.byte() & 1);
    d.inCaptureCardMode();
    d.isHardwareUsable();
}

}  // namespace

// Fills a fresh box with input words, arms one failure, then drives the device. Bytes are drawn in
// program order, and some draws depend on a getter's answer, so an added or moved read shifts the
// meaning of the bytes after it in saved inputs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    // Declared first so that it is destroyed last, after the box and the record opened from it.
    qmh::iokit::testing::ScopedRegistry registry;
    // The FPGA waits of the Halvern family poll without sleeping here.
    qmh::converter::setSleepFunction([](uint64_t) {});
    qmh::vantrelwoodsim::BoxConfig config;
    config.model = kModels[in.byte() % std::size(kModels)];
    // A zero byte, as from an exhausted input, stops the FPGA and, on the next line, sets
    // captureCard; the other seven remainders do the opposite.
    config.fpgaRunning = (in.byte() % 8) != 0;
    config.captureCard = (in.byte() % 8) == 0;
    // Braces evaluate left to right, so the five bytes reach the members in the order written.
    config.ports = {in.byte() % 4u, in.byte() % 4u, in.byte() % 3u, in.byte() % 6u, in.byte() % 6u};
    auto sim = qmh::vantrelwoodsim::publishBox(config);
    const qmh::converter::testing::BoxRecord record = qmh::converter::testing::openBox();
    VantrelwoodInstanceRec* box = record.get();

    const io_connect_t c = box->connection;
    preset(c, SetAnalogVideoSource, {2, in.word()});
    preset(c, SetSDIVideoSource, {0, in.word()});
    preset(c, SetSDIVideoSource, {1, in.word()});
    preset(c, SetDVIVideoSource, {24, in.word()});
    for (BoxSelector s :
         {SetDVIGeneralSettings, SetDVIScaleSettings, SetDVIOutputPosition,
          SetDVIForceFrameRateValue, SetLedSettings, SetAnalogVideoInputSource,
          SetDownconverterSettings, SetADCSettings, SetMiscSettings, SetInputColourspaceSettings,
          SetOutputColourspaceSettings, SetAnalogComponentInGain, SetAnalogCompositeInGain,
          SetAnalogComponentOutGain, SetAnalogCompositeOutGain, SetAESAudioInputGain,
          SetRCAAudioOutputGain}) {
        preset(c, s, {in.word()});
    }
    for (uint64_t pair = 0; pair < 8; ++pair) {
        preset(c, SetAudioEmbedderSource, {48 + pair, in.byte() % 12u});
    }
    for (uint64_t port = 32; port < 39; ++port) {
        preset(c, SetAudioDeembedderSource, {port, in.byte() % 12u});
    }
    const uint32_t failing = in.byte() % kBoxMethodCount;
    // Armed after the presets, so none of them meets the failure. With 0 to 7 good calls first, it
    // can strike at once or midway through an operation.
    sim->failSelector(BoxSelector(failing), kIOReturnNotReady, {.after = in.byte() % 8});

    {
        // The inner block destroys the device while the box record it was built on and the sleep
        // function are still in place.
        std::unique_ptr<VantrelwoodDevice> device = deviceOf(config.model, box);
        VantrelwoodDevice& d = *device;
        d.initialiseHardware();
        d.getName();
        _VantrelwoodPort p = {kPortType_AnalogVideo, kPortDirection_Out, 0, 0};
        if (d.getAnalogVideoOutSrc(&p)) {
            require(oneOf(p.value, {1, 2, 32, 64, 128}));
        }
        // One bit from 1 to 512, so the setter also meets 4, 8, 16, 256 and 512, which the getter
        // may not report.
        p.value = 1u << (in.byte() % 10);
        d.setAnalogVideoOutSrc(&p);
        p = {kPortType_SdiVideo, kPortDirection_Out, 0, 0};
        if (d.getSdiVideoOutSrc(&p)) {
            require(oneOf(p.value, {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024}));
        }
        p.value = 1u << (in.byte() % 12);
        d.setSdiVideoOutSrc(&p);
        p = {kPortType_AnalogVideo, kPortDirection_In, 0, 0};
        if (d.getAnalogVideoInPort(&p)) {
            require(oneOf(p.value, {1, 2, 4}));
        }
        // The Lumo and the Zavi have no dual-link input: their getter stores nothing.
        constexpr uint32_t kUntouched = 0xFFFFFFFF;
        uint32_t colourspace = kUntouched;
        if (d.getDuallinkInputColourspace(&colourspace)) {
            if (config.model == kModelID_Lumo || config.model == kModelID_Zavi) {
                require(colourspace == kUntouched);
            } else {
                require(oneOf(colourspace, {1, 2, 4}));
            }
        }
        d.setDuallinkInputColourspace(1u << (in.byte() % 4));
        double setup = -1;
        if (d.getNtscSetup(&setup)) {
            require(setup == 0.0 || setup == 7.5);
        }
        double g[4] = {};
        if (d.getAnalogCompositeInGain(&g[0], &g[1])) {
            require(g[0] >= -1.0 && g[0] <= 1.0 && g[1] >= -1.0 && g[1] <= 1.0);
        }
        d.getAnalogComponentInGain(&g[0], &g[1], &g[2]);
        // A signed byte over 64 spans -2.0 to 1.984375: 0x60 gives 1.5 and 0x80 gives -2.0.
        d.setAnalogComponentInGain(double(int8_t(in.byte())) / 64, 0.25, -2);
        // NaN compares false with every limit, so a test for too low or too high does not catch
        // it, and converting it to an integer is undefined.
        d.setAnalogCompositeOutGain(NAN, 0);
        if (d.getAnalogAudioInputGain(&g[0], &g[1], &g[2], &g[3])) {
            for (double x : g) {
                require(x >= -12.05 && x <= 12.03);
            }
        }
        d.setAnalogAudioInputGain(double(int8_t(in.byte())), 0, 0, 0);
        d.setRCAAudioOutputGain(double(int8_t(in.byte())));

        // When the getter answers true, the array is ours to release with delete[]. On false
        // nothing is released here, so an array allocated by a failing getter would show as a
        // leak.
        _VantrelwoodPort* ports = nullptr;
        uint32_t count = 0;
        if (d.getAudioOutSrc(&ports, &count)) {
            for (uint32_t i = 0; i < count; ++i) {
                require(ports[i].value < 8 || ports[i].value == 255);
                // Gives 0 to 9, so the setter also meets 8 and 9, which the check above would
                // refuse from the getter.
                ports[i].value = in.byte() % 10;
            }
            d.setAudioOutSrc(ports, count);
            delete[] ports;
        }
        count = 0;
        ports = nullptr;
        if (d.getAudioInDst(&ports, &count)) {
            for (uint32_t i = 0; i < count; ++i) {
                require(ports[i].value < 8 || ports[i].value == 255);
                bool conflict = false;
                ports[i].value = in.byte() % 9;
                d.setAudioInDst(&ports[i], &conflict, in.byte() & 1);
            }
            delete[] ports;
        }
        d.validateDownconverterMode();
        // The run-time type decides, not the model ID, so any class derived from
        // VantrelwoodDeviceHalvern gets the extra operations without a change here.
        if (auto* family = dynamic_cast<VantrelwoodDeviceHalvern*>(&d)) {
            extras(*family, in);
        }
    }
    qmh::converter::setSleepFunction(nullptr);
    return 0;
}
