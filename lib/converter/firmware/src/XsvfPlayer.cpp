/*
 * Plays an XSVF program from the port layer's data buffer as JTAG clocks. playXsvf resets the
 * state record and the TAP, then reads one command byte at a time and dispatches it through
 * xsvf_pfDoCmd; the routines read operands into the record and drive pulses by way of xsvfShift
 * and xsvfGotoTapState. Sizes, masks, run time and end states set by one command stay in the
 * record for later ones, so program order matters. ucTapState mirrors the TAP and must change with
 * each TMS clock. Running out of program is remembered in gReadPastEnd, which the routines check
 * before they shift.
 */
#include "converter/XsvfPlayer.h"

#include <bit>
#include <cstring>

#include "SignalStream.h"
#include "converter/XsvfPorts.h"

namespace {

// Set when the program ended inside a command: its operands read as zeros, which must not be
// played.
bool gReadPastEnd = false;

// readByte gives 0 past the end without reporting it, so the flag is raised here first. It stays
// set until the next play, which lets a routine read several operands and check once.
void nextByte(uint8_t* out) {
    if (gXSVFDataOffset >= gXSVFDataLength) {
        gReadPastEnd = true;
    }
    readByte(out);
}

bool programHas(uint64_t count) {
    // The first test keeps the unsigned subtraction from wrapping when the offset lies beyond the
    // length.
    return gXSVFDataOffset <= gXSVFDataLength && gXSVFDataLength - gXSVFDataOffset >= count;
}

// Every command reads all of its operands before it drives a pulse.
int operandsRead() {
    return gReadPastEnd ? XSVF_ERROR_UNKNOWN : XSVF_ERROR_NONE;
}

// Rounds up: 8 bits take 1 byte, 9 take 2. The result is 16 bits wide, so a 32-bit bit count has
// to be checked against the limit before it comes here.
int16_t bytesForBits(int64_t bits) {
    return static_cast<int16_t>((bits + 7) / 8);
}

// TAP state after one clock: [state][TMS].
constexpr uint8_t kNextState[16][2] = {
    {XTAPSTATE_RUNTEST, XTAPSTATE_RESET},      {XTAPSTATE_RUNTEST, XTAPSTATE_SELECTDR},
    {XTAPSTATE_CAPTUREDR, XTAPSTATE_SELECTIR}, {XTAPSTATE_SHIFTDR, XTAPSTATE_EXIT1DR},
    {XTAPSTATE_SHIFTDR, XTAPSTATE_EXIT1DR},    {XTAPSTATE_PAUSEDR, XTAPSTATE_UPDATEDR},
    {XTAPSTATE_PAUSEDR, XTAPSTATE_EXIT2DR},    {XTAPSTATE_SHIFTDR, XTAPSTATE_UPDATEDR},
    {XTAPSTATE_RUNTEST, XTAPSTATE_SELECTDR},   {XTAPSTATE_CAPTUREIR, XTAPSTATE_RESET},
    {XTAPSTATE_SHIFTIR, XTAPSTATE_EXIT1IR},    {XTAPSTATE_SHIFTIR, XTAPSTATE_EXIT1IR},
    {XTAPSTATE_PAUSEIR, XTAPSTATE_UPDATEIR},   {XTAPSTATE_PAUSEIR, XTAPSTATE_EXIT2IR},
    {XTAPSTATE_SHIFTIR, XTAPSTATE_UPDATEIR},   {XTAPSTATE_RUNTEST, XTAPSTATE_SELECTDR},
};

// The TMS level of the next step from `state` toward `target` (neither Test-Logic-Reset nor
// an Exit2 state, which are reached otherwise).
short tmsToward(uint8_t state, uint8_t target) {
    switch (state) {
        case XTAPSTATE_RESET:
        case XTAPSTATE_SELECTIR:
            return 0;
        case XTAPSTATE_SELECTDR:
            // State codes from Select-IR (9) up belong to the instruction column, reached with TMS
            // high; lower targets go down the data column.
            return target >= XTAPSTATE_SELECTIR ? 1 : 0;
        case XTAPSTATE_CAPTUREDR:
        case XTAPSTATE_EXIT2DR:
            // Shift is entered with TMS low; for other targets the way leads out through Exit1 or
            // Update.
            return target == XTAPSTATE_SHIFTDR ? 0 : 1;
        case XTAPSTATE_EXIT1DR:
            return target == XTAPSTATE_PAUSEDR ? 0 : 1;
        case XTAPSTATE_CAPTUREIR:
        case XTAPSTATE_EXIT2IR:
            return target == XTAPSTATE_SHIFTIR ? 0 : 1;
        case XTAPSTATE_EXIT1IR:
            return target == XTAPSTATE_PAUSEIR ? 0 : 1;
        case XTAPSTATE_UPDATEDR:
        case XTAPSTATE_UPDATEIR:
            // From Update, low goes to Run-Test/Idle and high to Select-DR, where the walk to both
            // columns starts.
            return target == XTAPSTATE_RUNTEST ? 0 : 1;
        default:  // Run-Test/Idle, the Shift and Pause states
            // High leads from Run-Test/Idle to Select-DR, from Shift to Exit1 and from Pause to
            // Exit2.
            return 1;
    }
}

int xsvfDoIllegalCmd(SXsvfInfo*) {
    return XSVF_ERROR_ILLEGALCMD;
}

int xsvfDoXCOMPLETE(SXsvfInfo* info) {
    info->ucComplete = 1;
    return XSVF_ERROR_NONE;
}

int xsvfDoXTDOMASK(SXsvfInfo* info) {
    // The mask has the length set by the last XSDRSIZE; before one it is empty and no byte is
    // read.
    readVal(&info->lvTdoMask, info->sShiftLengthBytes);
    return operandsRead();
}

// Shared end of XSIR and XSIR2, which differ in how the bit count is coded. The caller must have
// made sure that the count fits XSVF_MAX_LEN bytes.
int shiftInstruction(SXsvfInfo* info, int64_t bits) {
    readVal(&info->lvTdi, bytesForBits(bits));
    if (const int error = operandsRead()) {
        return error;
    }
    xsvfShift(&info->ucTapState, XTAPSTATE_SHIFTIR, bits, &info->lvTdi, nullptr, nullptr, nullptr,
              info->ucEndIR, info->lRunTestTime, 0);
    return XSVF_ERROR_NONE;
}

int xsvfDoXSIR(SXsvfInfo* info) {
    uint8_t bits = 0;
    // A one-byte count is at most 255 bits, or 32 bytes, so it needs no length check.
    nextByte(&bits);
    return shiftInstruction(info, bits);
}

int xsvfDoXSIR2(SXsvfInfo* info) {
    readVal(&info->lvTdi, 2);
    if (const int error = operandsRead()) {
        return error;
    }
    // lvTdi serves as scratch for the count, which must be taken out before shiftInstruction reads
    // the instruction over it.
    const int64_t bits = value(&info->lvTdi);
    // Two bytes can ask for 65535 bits, which is 8192 bytes and more than a buffer holds; 56000
    // bits is the most that passes.
    if (bytesForBits(bits) > XSVF_MAX_LEN) {
        return XSVF_ERROR_DATAOVERFLOW;
    }
    return shiftInstruction(info, bits);
}

int xsvfDoXSDR(SXsvfInfo* info) {
    readVal(&info->lvTdi, info->sShiftLengthBytes);
    if (const int error = operandsRead()) {
        return error;
    }
    xsvfShift(&info->ucTapState, XTAPSTATE_SHIFTDR, info->lShiftLengthBits, &info->lvTdi,
              &info->lvTdoCaptured, &info->lvTdoExpected, &info->lvTdoMask, info->ucEndDR,
              info->lRunTestTime, info->ucMaxRepeat);
    return XSVF_ERROR_NONE;
}

int xsvfDoXRUNTEST(SXsvfInfo* info) {
    readVal(&info->lvTdi, 4);
    if (const int error = operandsRead()) {
        return error;
    }
    // Kept for later shifts, which wait this long in Run-Test/Idle after they leave the Shift
    // state. 0 turns the wait off.
    info->lRunTestTime = value(&info->lvTdi);
    return XSVF_ERROR_NONE;
}

int xsvfDoXREPEAT(SXsvfInfo* info) {
    // Stored and passed along, but xsvfShift makes a single pass whatever the count is.
    nextByte(&info->ucMaxRepeat);
    return operandsRead();
}

int xsvfDoXSDRSIZE(SXsvfInfo* info) {
    readVal(&info->lvTdi, 4);
    if (const int error = operandsRead()) {
        return error;
    }
    // The byte count over the whole 32-bit bit count: no length wraps below the limit.
    const int64_t bits = value(&info->lvTdi);
    // 56000 bits make 7000 bytes and pass; 56001 make 7001 and are refused. On refusal the earlier
    // size stays in place.
    if ((bits + 7) / 8 > XSVF_MAX_LEN) {
        return XSVF_ERROR_DATAOVERFLOW;
    }
    // Both fields change together: xsvfShiftOnly walks back through the bytes by bit count and
    // relies on the buffer being long enough for it.
    info->lShiftLengthBits = bits;
    info->sShiftLengthBytes = bytesForBits(bits);
    return XSVF_ERROR_NONE;
}

int xsvfDoXSDRTDO(SXsvfInfo* info) {
    return xsvfBasicXSDRTDO(&info->ucTapState, info->lShiftLengthBits, info->sShiftLengthBytes,
                            &info->lvTdi, &info->lvTdoCaptured, &info->lvTdoExpected,
                            &info->lvTdoMask, info->ucEndDR, info->lRunTestTime, info->ucMaxRepeat);
}

int xsvfDoXSETSDRMASKS(SXsvfInfo* info) {
    // Both masks take the current shift length, so XSDRSIZE has to come first. XSDRINC uses them
    // until they are replaced.
    readVal(&info->lvAddressMask, info->sShiftLengthBytes);
    readVal(&info->lvDataMask, info->sShiftLengthBytes);
    return operandsRead();
}

// Shifts a start value, then derives and shifts `times` further values from it, with only the
// masked data bits coming from the program.
int xsvfDoXSDRINC(SXsvfInfo* info) {
    readVal(&info->lvTdi, info->sShiftLengthBytes);
    uint8_t times = 0;
    nextByte(&times);
    int64_t dataBits = 0;
    for (int i = 0; i < info->lvDataMask.len; ++i) {
        // Each 1 bit of the data mask takes one bit of program data per round.
        dataBits += std::popcount(info->lvDataMask.val[i]);
    }
    const int16_t dataBytes = bytesForBits(dataBits);
    // The data of the rounds is read between shifts, so its presence is checked before the first
    // pulse. A mask with 12 one bits needs 2 bytes a round, and 3 rounds need 6 bytes.
    if (gReadPastEnd || !programHas(uint64_t{times} * static_cast<uint64_t>(dataBytes))) {
        return XSVF_ERROR_UNKNOWN;
    }
    xsvfShift(&info->ucTapState, XTAPSTATE_SHIFTDR, info->lShiftLengthBits, &info->lvTdi,
              &info->lvTdoCaptured, &info->lvTdoExpected, &info->lvTdoMask, info->ucEndDR,
              info->lRunTestTime, info->ucMaxRepeat);
    // A segment that cannot be sent ends the rounds early; playXsvf turns the stopped stream into
    // an error.
    for (int i = 0; i < times && !qmh::converter::signalStreamStopped(); ++i) {
        readVal(&info->lvNextData, dataBytes);
        // lvTdi carries over from round to round, so the address mask is added once more each
        // time.
        xsvfDoSDRMasking(&info->lvTdi, &info->lvNextData, &info->lvAddressMask, &info->lvDataMask);
        xsvfShift(&info->ucTapState, XTAPSTATE_SHIFTDR, info->lShiftLengthBits, &info->lvTdi,
                  &info->lvTdoCaptured, &info->lvTdoExpected, &info->lvTdoMask, info->ucEndDR,
                  info->lRunTestTime, info->ucMaxRepeat);
    }
    return XSVF_ERROR_NONE;
}

// XSDRB, XSDRC, XSDRE: a data shift begun, continued or ended in Shift-DR.
int xsvfDoXSDRBCE(SXsvfInfo* info) {
    readVal(&info->lvTdi, info->sShiftLengthBytes);
    if (const int error = operandsRead()) {
        return error;
    }
    // Only XSDRE leaves Shift-DR. For the other two, end equals the start state, so TMS stays low
    // and the next piece goes on in the same shift.
    const uint8_t end = info->ucCommand == XSDRE ? info->ucEndDR : uint8_t{XTAPSTATE_SHIFTDR};
    xsvfShift(&info->ucTapState, XTAPSTATE_SHIFTDR, info->lShiftLengthBits, &info->lvTdi,
              &info->lvTdoCaptured, nullptr, nullptr, end, 0, 0);
    return XSVF_ERROR_NONE;
}

// XSDRTDOB, XSDRTDOC, XSDRTDOE: the same with an expected TDO value.
int xsvfDoXSDRTDOBCE(SXsvfInfo* info) {
    // As above, the TAP leaves Shift-DR only with the last piece. The run time passed below is 0,
    // so no wait follows.
    const uint8_t end = info->ucCommand == XSDRTDOE ? info->ucEndDR : uint8_t{XTAPSTATE_SHIFTDR};
    return xsvfBasicXSDRTDO(&info->ucTapState, info->lShiftLengthBits, info->sShiftLengthBytes,
                            &info->lvTdi, &info->lvTdoCaptured, &info->lvTdoExpected, nullptr, end,
                            0, info->ucMaxRepeat);
}

int xsvfDoXSTATE(SXsvfInfo* info) {
    uint8_t target = 0;
    nextByte(&target);
    if (const int error = operandsRead()) {
        return error;
    }
    // Unlike in a wait, an illegal state here ends the play with its error.
    return xsvfGotoTapState(&info->ucTapState, target);
}

// XENDIR, XENDDR: 0 ends shifts in Run-Test/Idle, 1 in the register's Pause state.
int xsvfDoXENDXR(SXsvfInfo* info) {
    uint8_t end = 0;
    nextByte(&end);
    if (const int error = operandsRead()) {
        return error;
    }
    // Checked before either field is written, so an illegal operand leaves the end states as they
    // were.
    if (end > 1) {
        return XSVF_ERROR_ILLEGALSTATE;
    }
    if (info->ucCommand == XENDIR) {
        info->ucEndIR = end ? XTAPSTATE_PAUSEIR : XTAPSTATE_RUNTEST;
    } else {
        info->ucEndDR = end ? XTAPSTATE_PAUSEDR : XTAPSTATE_RUNTEST;
    }
    return XSVF_ERROR_NONE;
}

int xsvfDoXCOMMENT(SXsvfInfo*) {
    uint8_t c = 0;
    // Skips text up to its zero byte. Past the end of the program nextByte gives 0, so the loop
    // ends there too, and the flag makes it an error.
    do {
        nextByte(&c);
    } while (c != 0);
    return operandsRead();
}

int xsvfDoXWAIT(SXsvfInfo* info) {
    uint8_t waitState = 0;
    uint8_t endState = 0;
    nextByte(&waitState);
    nextByte(&endState);
    readVal(&info->lvTdi, 4);
    if (const int error = operandsRead()) {
        return error;
    }
    const int64_t microseconds = value(&info->lvTdi);
    // Each state only when the TAP is not there yet (no reset sequence again, no round from a
    // Pause state); navigation errors of a wait are not errors of the play.
    if (info->ucTapState != waitState) {
        xsvfGotoTapState(&info->ucTapState, waitState);
    }
    // The wait is clocked with the TMS level left by the move before it.
    waitTime(microseconds);
    if (info->ucTapState != endState) {
        xsvfGotoTapState(&info->ucTapState, endState);
    }
    return XSVF_ERROR_NONE;
}

}  // namespace

// Indexed by command code, so the order must follow the enum exactly. Codes 5 and 6 have no
// command and hold the illegal-command routine.
const XsvfCommandRoutine xsvf_pfDoCmd[XLASTCMD] = {
    xsvfDoXCOMPLETE,    xsvfDoXTDOMASK,   xsvfDoXSIR,       xsvfDoXSDR,     xsvfDoXRUNTEST,
    xsvfDoIllegalCmd,   xsvfDoIllegalCmd, xsvfDoXREPEAT,    xsvfDoXSDRSIZE, xsvfDoXSDRTDO,
    xsvfDoXSETSDRMASKS, xsvfDoXSDRINC,    xsvfDoXSDRBCE,    xsvfDoXSDRBCE,  xsvfDoXSDRBCE,
    xsvfDoXSDRTDOBCE,   xsvfDoXSDRTDOBCE, xsvfDoXSDRTDOBCE, xsvfDoXSTATE,   xsvfDoXENDXR,
    xsvfDoXENDXR,       xsvfDoXSIR2,      xsvfDoXCOMMENT,   xsvfDoXWAIT,
};

// Reads the buffer as a big-endian number: bytes 01 02 give 258, and an empty buffer gives 0.
int64_t value(const var_len_byte* lv) {
    uint64_t number = 0;
    for (int i = 0; i < lv->len; ++i) {
        number = (number << 8) | lv->val[i];
    }
    return static_cast<int64_t>(number);
}

// numBytes must not exceed XSVF_MAX_LEN; nothing is checked here. Bytes past the end of the
// program read as 0, so callers ask operandsRead before they use the value.
void readVal(var_len_byte* lv, int16_t numBytes) {
    lv->len = numBytes;
    for (int i = 0; i < numBytes; ++i) {
        nextByte(&lv->val[i]);
    }
}

// Adds big-endian values over the length of a, and result may be the same buffer as a. 00 FF plus
// 00 01 gives 01 00; a carry out of the first byte is dropped.
void addVal(var_len_byte* result, const var_len_byte* a, const var_len_byte* b) {
    unsigned carry = 0;
    const int16_t len = a->len;
    for (int i = len - 1; i >= 0; --i) {
        const unsigned sum = a->val[i] + b->val[i] + carry;
        result->val[i] = static_cast<uint8_t>(sum);
        carry = sum >> 8;
    }
    result->len = len;
}

void xsvfTmsTransition(short tms) {
    // TMS is set before the rising edge, because setPort records the levels as they stand when TCK
    // goes high.
    setPort(kXsvfPortTMS, tms);
    setPort(kXsvfPortTCK, 0);
    setPort(kXsvfPortTCK, 1);
}

int xsvfGotoTapState(uint8_t* tapState, uint8_t targetState) {
    if (targetState > XTAPSTATE_UPDATEIR) {
        return XSVF_ERROR_ILLEGALSTATE;
    }
    // Reset is handled before the equality test, so its clocks go out even when the record already
    // says Reset.
    if (targetState == XTAPSTATE_RESET) {
        // From any state: TMS high for six clocks.
        xsvfTmsTransition(1);
        for (int i = 0; i < 5; ++i) {
            pulseClock();
        }
        *tapState = XTAPSTATE_RESET;
        return XSVF_ERROR_NONE;
    }
    if (*tapState == targetState) {
        if (targetState != XTAPSTATE_PAUSEDR && targetState != XTAPSTATE_PAUSEIR) {
            return XSVF_ERROR_NONE;
        }
        // SVF: a Pause state asked for again is left and entered anew, round through Update
        // (which latches the register) and Capture.
        xsvfTmsTransition(1);
        *tapState = kNextState[targetState][1];
    } else if (targetState == XTAPSTATE_EXIT2DR || targetState == XTAPSTATE_EXIT2IR) {
        // Only from the matching Pause state.
        if (*tapState != targetState - 1) {
            return XSVF_ERROR_ILLEGALSTATE;
        }
        // One clock with TMS high leads from Pause to Exit2. The test above relies on the
        // numbering, where each Exit2 code is its Pause code plus one: 6 and 7, 13 and 14.
        xsvfTmsTransition(1);
        *tapState = targetState;
        return XSVF_ERROR_NONE;
    }
    // One clock per step, with the tracked state following the table. From Run-Test/Idle to
    // Shift-DR the TMS levels are 1, 0, 0, through Select-DR and Capture-DR.
    while (*tapState != targetState) {
        const short tms = tmsToward(*tapState, targetState);
        xsvfTmsTransition(tms);
        *tapState = kNextState[*tapState][tms];
    }
    return XSVF_ERROR_NONE;
}

void xsvfShiftOnly(int64_t numBits, const var_len_byte* tdi, var_len_byte* tdoCaptured,
                   int exitShift) {
    // The value is big-endian: its last byte goes first, low bit first.
    int byteIndex = tdi->len;
    if (tdoCaptured != nullptr) {
        tdoCaptured->len = tdi->len;
    }
    // For 10 bits of 02 A5 with an exit, A5 goes out whole, then the low two bits of 02: a 0, and
    // a 1 with TMS high.
    while (numBits > 0) {
        --byteIndex;
        uint8_t tdiByte = tdi->val[byteIndex];
        uint8_t tdoByte = 0;
        // The last byte of an exiting shift cannot take this path even when full, since its final
        // bit needs TMS high.
        if (numBits > 8 || (numBits == 8 && !exitShift)) {
            // A whole byte with TMS unchanged; TDO reads as 0 in either path.
            qmh::converter::shiftByte(tdiByte);
            numBits -= 8;
        } else {
            for (int bit = 0; bit < 8 && numBits > 0; ++bit) {
                --numBits;
                if (exitShift && numBits == 0) {
                    // The last bit is clocked by the same edge that leaves Shift, so TMS must rise
                    // before it and not after.
                    setPort(kXsvfPortTMS, 1);
                }
                setPort(kXsvfPortTDI, tdiByte & 1);
                tdiByte >>= 1;
                setPort(kXsvfPortTCK, 0);
                tdoByte |= static_cast<uint8_t>(readTDOBit() << bit);
                setPort(kXsvfPortTCK, 1);
            }
        }
        if (tdoCaptured != nullptr) {
            tdoCaptured->val[byteIndex] = tdoByte;
        }
    }
}

int xsvfShift(uint8_t* tapState, uint8_t startState, int64_t numBits, const var_len_byte* tdi,
              var_len_byte* tdoCaptured, const var_len_byte*, const var_len_byte*, uint8_t endState,
              int64_t runTestTime, uint8_t) {
    // One shift, never retried: nothing is read back to compare.
    const bool exitShift = startState != endState;
    // An empty shift moves no data and leaves the TAP where it is, but the run time below still
    // applies.
    if (numBits > 0) {
        xsvfGotoTapState(tapState, startState);
        xsvfShiftOnly(numBits, tdi, tdoCaptured, exitShift);
        if (exitShift) {
            // The Exit1 codes follow their Shift codes, 4 to 5 and 11 to 12. Without this step the
            // tracked state would lag one clock behind the TAP.
            ++*tapState;  // the last bit left Shift for Exit1
            xsvfGotoTapState(tapState, endState);
        }
    }
    // A piece that stays in Shift must not wait, as going to Run-Test/Idle would break the shift
    // apart. After a wait the TAP rests in Run-Test/Idle, even if endState is a Pause state.
    if ((numBits == 0 || exitShift) && runTestTime != 0) {
        xsvfGotoTapState(tapState, XTAPSTATE_RUNTEST);
        waitTime(runTestTime);
    }
    return XSVF_ERROR_NONE;
}

int xsvfBasicXSDRTDO(uint8_t* tapState, int64_t shiftLengthBits, int16_t shiftLengthBytes,
                     var_len_byte* tdi, var_len_byte* tdoCaptured, var_len_byte* tdoExpected,
                     const var_len_byte* tdoMask, uint8_t endState, int64_t runTestTime,
                     uint8_t maxRepeat) {
    // TDI comes first in the program and the expected value second; both have the same length.
    readVal(tdi, shiftLengthBytes);
    readVal(tdoExpected, shiftLengthBytes);  // read as the format requires; never compared
    if (const int error = operandsRead()) {
        return error;
    }
    xsvfShift(tapState, XTAPSTATE_SHIFTDR, shiftLengthBits, tdi, tdoCaptured, tdoExpected, tdoMask,
              endState, runTestTime, maxRepeat);
    return XSVF_ERROR_NONE;
}

void xsvfDoSDRMasking(var_len_byte* tdi, const var_len_byte* nextData,
                      const var_len_byte* addressMask, const var_len_byte* dataMask) {
    // Example with one byte: TDI 10 plus address mask 01 gives 11. With data mask F0 and next data
    // 0A, the bits 0, 1, 0, 1 fill bits 4 to 7, and the result is A1.
    addVal(tdi, tdi, addressMask);
    // The data bits, low first from the last byte of next data, fill the data mask's 1 bits
    // from its low end.
    int nextIndex = nextData->len;
    // Unused bits stay pending across mask bytes, so the data is packed without gaps however the
    // mask bits are spread.
    uint8_t pending = 0;
    int pendingBits = 0;
    for (int i = dataMask->len - 1; i >= 0; --i) {
        const uint8_t mask = dataMask->val[i];
        if (mask == 0) {
            continue;
        }
        uint8_t byte = tdi->val[i];
        for (int bit = 0; bit < 8; ++bit) {
            const auto bitMask = static_cast<uint8_t>(1u << bit);
            if ((mask & bitMask) == 0) {
                continue;
            }
            if (pendingBits == 0) {
                // XSDRINC reads one byte per eight mask bits, rounded up, so its data does not run
                // out here; a shorter value would be continued with zeros.
                pending = nextIndex > 0 ? nextData->val[--nextIndex] : 0;
                pendingBits = 8;
            }
            // The bit is set or cleared, so what the address addition left in a masked position is
            // replaced.
            byte = (pending & 1) ? (byte | bitMask) : (byte & ~bitMask);
            pending >>= 1;
            --pendingBits;
        }
        tdi->val[i] = byte;
    }
}

namespace qmh::converter {

int playXsvf(SXsvfInfo* info) {
    // Every play starts from a clean record: no length or mask of an earlier play or of
    // uninitialised memory reaches a command.
    std::memset(info, 0, sizeof *info);
    info->ucTapState = XTAPSTATE_RESET;
    info->ucEndIR = XTAPSTATE_RUNTEST;
    info->ucEndDR = XTAPSTATE_RUNTEST;
    gReadPastEnd = false;
    // Must come before the TAP reset below: it turns recording back on after a stopped play and
    // sets the signal levels low.
    beginSignalStream();

    // Without a box no clock is recorded and the loop below is not entered.
    if (XsvfUsbInstance() == nullptr) {
        info->iErrorCode = XSVF_ERROR_UNKNOWN;
    } else {
        // The record only assumes Reset; these clocks bring the TAP there from whatever state it
        // was in.
        info->iErrorCode = xsvfGotoTapState(&info->ucTapState, XTAPSTATE_RESET);
    }
    while (info->iErrorCode == XSVF_ERROR_NONE && !info->ucComplete && !signalStreamStopped()) {
        if (!programHas(1)) {
            // The program ended before XCOMPLETE.
            info->iErrorCode = XSVF_ERROR_UNKNOWN;
            break;
        }
        nextByte(&info->ucCommand);
        ++info->lCommandCount;
        // The range check guards the table: code 24 and above have no entry.
        info->iErrorCode = info->ucCommand < XLASTCMD ? xsvf_pfDoCmd[info->ucCommand](info)
                                                      : XSVF_ERROR_ILLEGALCMD;
    }
    // Runs after a failed play as well; it only pads a half-filled byte and does nothing once the
    // stream has stopped.
    finishSignalStream();
    // The routines do not report a lost segment themselves, so a play that otherwise went well
    // gets its error here.
    if (info->iErrorCode == XSVF_ERROR_NONE && signalStreamStopped()) {
        info->iErrorCode = XSVF_ERROR_UNKNOWN;
    }
    if (info->iErrorCode != XSVF_ERROR_NONE) {
        // Only ever set here, not cleared, so a good play does not wipe out an earlier failure.
        gXsvfDownloadError = 1;
    }
    return info->iErrorCode;
}

}  // namespace qmh::converter

void xsvfExecute() {
    // The record holds seven buffers of about 7000 bytes, so the calling thread needs some 49 KB
    // of stack. Callers short of that can hand playXsvf a record of their own.
    SXsvfInfo info;
    // The error code is dropped; callers of this routine see a failure through gXsvfDownloadError.
    qmh::converter::playXsvf(&info);
}
