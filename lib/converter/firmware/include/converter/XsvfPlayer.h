// The XSVF player: plays the program of the port layer (gXSVFDataBuffer) as JTAG clocks into
// the USB signal buffer. Never compares TDO: the signal stream only goes to the box.
#pragma once

#include <cstdint>

// TAP states.
enum : uint8_t {
    XTAPSTATE_RESET = 0,
    XTAPSTATE_RUNTEST = 1,
    XTAPSTATE_SELECTDR = 2,
    XTAPSTATE_CAPTUREDR = 3,
    XTAPSTATE_SHIFTDR = 4,
    XTAPSTATE_EXIT1DR = 5,
    XTAPSTATE_PAUSEDR = 6,
    XTAPSTATE_EXIT2DR = 7,
    XTAPSTATE_UPDATEDR = 8,
    XTAPSTATE_SELECTIR = 9,
    XTAPSTATE_CAPTUREIR = 10,
    XTAPSTATE_SHIFTIR = 11,
    XTAPSTATE_EXIT1IR = 12,
    XTAPSTATE_PAUSEIR = 13,
    XTAPSTATE_EXIT2IR = 14,
    XTAPSTATE_UPDATEIR = 15,
};

// Commands, by their code in the program.
enum : uint8_t {
    XCOMPLETE = 0,
    XTDOMASK = 1,
    XSIR = 2,
    XSDR = 3,
    XRUNTEST = 4,
    XREPEAT = 7,
    XSDRSIZE = 8,
    XSDRTDO = 9,
    XSETSDRMASKS = 10,
    XSDRINC = 11,
    XSDRB = 12,
    XSDRC = 13,
    XSDRE = 14,
    XSDRTDOB = 15,
    XSDRTDOC = 16,
    XSDRTDOE = 17,
    XSTATE = 18,
    XENDIR = 19,
    XENDDR = 20,
    XSIR2 = 21,
    XCOMMENT = 22,
    XWAIT = 23,
    XLASTCMD = 24,
};

// Error codes of a play.
enum : int {
    XSVF_ERROR_NONE = 0,
    XSVF_ERROR_UNKNOWN = 1,  // the program ended inside a command, or the box is lost
    XSVF_ERROR_ILLEGALCMD = 4,
    XSVF_ERROR_ILLEGALSTATE = 5,
    XSVF_ERROR_DATAOVERFLOW = 6,
};

// Longest value a command may shift, in bytes.
constexpr int XSVF_MAX_LEN = 7000;

// A length-value buffer: the value is big-endian, its last byte shifted first.
struct var_len_byte {
    int16_t len;
    uint8_t val[XSVF_MAX_LEN + 1];
};

// The state of one play.
// NOLINTNEXTLINE(readability-identifier-naming)
struct tagSXsvfInfo {
    uint8_t ucComplete;
    uint8_t ucCommand;
    int64_t lCommandCount;
    int iErrorCode;
    uint8_t ucTapState;
    uint8_t ucEndIR;  // state after an instruction-register shift
    uint8_t ucEndDR;  // state after a data-register shift
    uint8_t ucMaxRepeat;
    int64_t lRunTestTime;  // microseconds
    int64_t lShiftLengthBits;
    int16_t sShiftLengthBytes;
    var_len_byte lvTdi;
    var_len_byte lvTdoExpected;
    var_len_byte lvTdoCaptured;
    var_len_byte lvTdoMask;
    var_len_byte lvAddressMask;
    var_len_byte lvDataMask;
    var_len_byte lvNextData;
};
using SXsvfInfo = tagSXsvfInfo;

using XsvfCommandRoutine = int (*)(SXsvfInfo* info);
extern const XsvfCommandRoutine xsvf_pfDoCmd[XLASTCMD];

void xsvfExecute();

int64_t value(const var_len_byte* lv);
void readVal(var_len_byte* lv, int16_t numBytes);
void addVal(var_len_byte* result, const var_len_byte* a, const var_len_byte* b);

void xsvfTmsTransition(short tms);
int xsvfGotoTapState(uint8_t* tapState, uint8_t targetState);
void xsvfShiftOnly(int64_t numBits, const var_len_byte* tdi, var_len_byte* tdoCaptured,
                   int exitShift);
int xsvfShift(uint8_t* tapState, uint8_t startState, int64_t numBits, const var_len_byte* tdi,
              var_len_byte* tdoCaptured, const var_len_byte* tdoExpected,
              const var_len_byte* tdoMask, uint8_t endState, int64_t runTestTime,
              uint8_t maxRepeat);
int xsvfBasicXSDRTDO(uint8_t* tapState, int64_t shiftLengthBits, int16_t shiftLengthBytes,
                     var_len_byte* tdi, var_len_byte* tdoCaptured, var_len_byte* tdoExpected,
                     const var_len_byte* tdoMask, uint8_t endState, int64_t runTestTime,
                     uint8_t maxRepeat);
void xsvfDoSDRMasking(var_len_byte* tdi, const var_len_byte* nextData,
                      const var_len_byte* addressMask, const var_len_byte* dataMask);

namespace qmh::converter {

// One whole play into a state record the caller provides: what xsvfExecute does with the
// record on its stack. Answers the play's error code.
int playXsvf(SXsvfInfo* info);

}  // namespace qmh::converter
