// Writes XSVF programs for tests, command by command. Values are hex text, most significant
// digit first, padded to the length the command takes.
#pragma once

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace qmh::converter::test {

// Each command method appends its code through op() and its operands through raw(), number() or
// value(), then returns the writer so that calls chain. Operand lengths come from earlier calls:
// sdrSize() sets the length of the shift data and masks, setSdrMasks() that of the sdrInc() data,
// so both must come before the commands that depend on them.
class XsvfWriter {
public:
    XsvfWriter& complete() { return op(0); }
    XsvfWriter& tdoMask(const std::string& mask) { return op(1).value(mask, sdrBytes_); }
    XsvfWriter& sir(int bits, const std::string& tdi) {
        // The length field is one byte, so bits must not exceed 255; sir2() takes longer shifts.
        // Six bits still take one whole data byte.
        return op(2).raw(static_cast<uint8_t>(bits)).value(tdi, (bits + 7) / 8);
    }
    XsvfWriter& sdr(const std::string& tdi) { return op(3).value(tdi, sdrBytes_); }
    XsvfWriter& runTest(uint32_t microseconds) { return op(4).number(microseconds, 4); }
    XsvfWriter& repeat(uint8_t times) { return op(7).raw(times); }
    XsvfWriter& sdrSize(uint32_t bits) {
        // The sum is made in 64 bits: 0xFFFFFFFF + 7 would wrap to 6 in 32 bits and give 0 bytes
        // instead of 536870912.
        sdrBytes_ = (uint64_t{bits} + 7) / 8;
        return op(8).number(bits, 4);
    }
    XsvfWriter& sdrTdo(const std::string& tdi, const std::string& tdo) {
        return op(9).value(tdi, sdrBytes_).value(tdo, sdrBytes_);
    }
    XsvfWriter& setSdrMasks(const std::string& address, const std::string& data) {
        dataBits_ = 0;
        for (char c : data) {
            // Counts the mask's set bits one hex digit at a time, so the mask may be of any
            // length: "ff" gives 8, hence one byte per sdrInc() value.
            dataBits_ += __builtin_popcount(
                static_cast<unsigned>(std::stoi(std::string(1, c), nullptr, 16)));
        }
        return op(10).value(address, sdrBytes_).value(data, sdrBytes_);
    }
    XsvfWriter& sdrInc(const std::string& start, const std::vector<std::string>& data) {
        // The count is one byte, so at most 255 values fit. Before setSdrMasks() each value must
        // be an empty string, as its length is 0.
        op(11).value(start, sdrBytes_).raw(static_cast<uint8_t>(data.size()));
        for (const auto& d : data) {
            value(d, (dataBits_ + 7) / 8);
        }
        return *this;
    }
    XsvfWriter& sdrB(const std::string& tdi) { return op(12).value(tdi, sdrBytes_); }
    XsvfWriter& sdrC(const std::string& tdi) { return op(13).value(tdi, sdrBytes_); }
    XsvfWriter& sdrE(const std::string& tdi) { return op(14).value(tdi, sdrBytes_); }
    XsvfWriter& sdrTdoB(const std::string& tdi, const std::string& tdo) {
        return op(15).value(tdi, sdrBytes_).value(tdo, sdrBytes_);
    }
    XsvfWriter& sdrTdoC(const std::string& tdi, const std::string& tdo) {
        return op(16).value(tdi, sdrBytes_).value(tdo, sdrBytes_);
    }
    XsvfWriter& sdrTdoE(const std::string& tdi, const std::string& tdo) {
        return op(17).value(tdi, sdrBytes_).value(tdo, sdrBytes_);
    }
    XsvfWriter& state(uint8_t s) { return op(18).raw(s); }
    XsvfWriter& endIR(uint8_t e) { return op(19).raw(e); }
    XsvfWriter& endDR(uint8_t e) { return op(20).raw(e); }
    XsvfWriter& sir2(uint16_t bits, const std::string& tdi) {
        return op(21).number(bits, 2).value(tdi, (bits + 7) / 8);
    }
    XsvfWriter& comment(const std::string& text) {
        op(22);
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        // The closing zero and the command code make a comment two bytes longer than its text.
        return raw(0);
    }
    XsvfWriter& wait(uint8_t waitState, uint8_t endState, uint32_t microseconds) {
        return op(23).raw(waitState).raw(endState).number(microseconds, 4);
    }
    XsvfWriter& op(uint8_t code) {
        // Only codes written here count as used; a test that writes an illegal code with raw()
        // leaves the set alone.
        commands_.insert(code);
        return raw(code);
    }
    XsvfWriter& raw(uint8_t byte) {
        bytes_.push_back(byte);
        return *this;
    }
    XsvfWriter& number(uint64_t n, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) {
            // Most significant byte first: 1000 in four bytes is 00 00 03 E8.
            raw(static_cast<uint8_t>(n >> (8 * i)));
        }
        return *this;
    }
    // A value of exactly `bytes` bytes; too many digits is a mistake in the test.
    XsvfWriter& value(const std::string& hex, uint64_t bytes) {
        std::string digits = hex;
        // Must come before the padding, whose unsigned subtraction would wrap for a text that is
        // too long.
        if (digits.size() > 2 * bytes) {
            throw std::invalid_argument("value " + hex + " longer than its field");
        }
        // Padding on the left keeps the value and makes the digit count even for the pairs below:
        // "1" in two bytes becomes "0001".
        digits.insert(0, 2 * bytes - digits.size(), '0');
        for (size_t i = 0; i < digits.size(); i += 2) {
            raw(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
        }
        return *this;
    }
    // Drops the last bytes written: a program cut short.
    XsvfWriter& cut(size_t count) {
        // The count must not exceed the bytes written. Commands cut off stay in commands().
        bytes_.resize(bytes_.size() - count);
        return *this;
    }

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    const std::set<uint8_t>& commands() const { return commands_; }

private:
    std::vector<uint8_t> bytes_;
    std::set<uint8_t> commands_;
    // Zero until sdrSize(), so until then a shift operand with any digits throws.
    uint64_t sdrBytes_ = 0;
    int dataBits_ = 0;
};

}  // namespace qmh::converter::test
