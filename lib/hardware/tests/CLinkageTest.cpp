// The library's functions are linked by their plain names (as C functions), except the two
// gamma-table EEPROM calls, whose symbols carry their parameter types. This file declares a
// function of each family itself, without the library's headers: it links only if the
// library defines them under those symbols.
#include <gtest/gtest.h>

#include <cstdint>

struct PellorinInstanceRec;
struct PellorinIteratorRec;

extern "C" {
// NOLINTBEGIN(readability-identifier-naming)
bool ConnectToDriverCore(PellorinInstanceRec** out, PellorinIteratorRec* iterator);
int32_t HardwareVideoOutputOff(PellorinInstanceRec* instance);
int32_t SetAlphaBlendModeOff(PellorinInstanceRec* instance);
int32_t QuillmarshGetDeviceInfo(PellorinInstanceRec* instance, uint32_t* a, uint32_t* b);
int32_t HardwareVideoInputOff(PellorinInstanceRec* instance);
int32_t AudioOutputStop(PellorinInstanceRec* instance);
int32_t ConvertAudioGainToHardwareValue(double gainInDecibels);
int32_t SetDVIOutputBlueOnly(PellorinInstanceRec* instance, bool blueOnly);
int qmh_util_os_version_major(long* major);
}
int32_t DownloadDVIOutputGammaTablesToEEPROM(PellorinInstanceRec* instance);
int32_t GetDVIOutputGammaTablesEEPROMDownloadStatus(PellorinInstanceRec* instance,
                                                    // NOLINTEND(readability-identifier-naming)
                                                    uint32_t* status);

TEST(CLinkage, FunctionsHaveTheirPlainNames) {
    const void* functions[] = {
        reinterpret_cast<const void*>(&ConnectToDriverCore),
        reinterpret_cast<const void*>(&HardwareVideoOutputOff),
        reinterpret_cast<const void*>(&SetAlphaBlendModeOff),
        reinterpret_cast<const void*>(&QuillmarshGetDeviceInfo),
        reinterpret_cast<const void*>(&HardwareVideoInputOff),
        reinterpret_cast<const void*>(&AudioOutputStop),
        reinterpret_cast<const void*>(&ConvertAudioGainToHardwareValue),
        reinterpret_cast<const void*>(&SetDVIOutputBlueOnly),
        reinterpret_cast<const void*>(&qmh_util_os_version_major),
        reinterpret_cast<const void*>(&DownloadDVIOutputGammaTablesToEEPROM),
        reinterpret_cast<const void*>(&GetDVIOutputGammaTablesEEPROMDownloadStatus),
    };
    for (const void* f : functions) {
        EXPECT_NE(f, nullptr);
    }
}
