/*
 * Keeps a live and a saved gamma table and moves the live one between the box and the caller's
 * memory. The calls carry only an address and a length, which rangeOf unpacks and tableRange
 * checks before any copy. Reads and writes touch the live table; save copies it to the saved one,
 * which a power cycle brings back.
 */
#include "GammaArea.h"

#include <cstring>

#include "sim-memory/CallerMemory.h"

namespace qmh::vantrelwoodsim {
namespace {

using qmh::converter::kBoxGammaTableSize;
using qmh::converter::kBoxGammaTableWords;

// From the factory every component passes through: entry i is i, i, i.
std::vector<uint32_t> identityTable() {
    std::vector<uint32_t> table(kBoxGammaTableWords);
    for (uint32_t i = 0; i < kBoxGammaTableWords; ++i) {
        // Three fields of ten bits each: entry 1 is 0x00100401 and entry 1023 is 0x3fffffff.
        table[i] = i << 20 | i << 10 | i;
    }
    return table;
}

void describeTable(std::string& out, const char* name, const std::vector<uint32_t>& table) {
    out += "gamma ";
    out += name;
    for (uint32_t word : table) {
        out += ' ' + std::to_string(word);
    }
    out += '\n';
}

}  // namespace

// Reads 16 bytes from structIn without looking at its size, so it is only for methods whose input
// record is that long. FirmwareArea uses it for its segments too. memcpy avoids any need for the
// record to be aligned.
CallerRange rangeOf(const Ctx& c) {
    CallerRange range;
    std::memcpy(&range.address, c.args.structIn, 8);
    std::memcpy(&range.length, static_cast<const uint8_t*>(c.args.structIn) + 8, 8);
    return range;
}

// saved_ starts as a copy of live_, which must therefore stay declared first.
GammaArea::GammaArea(const BoxConfig& config)
    : BoxPart(config), live_(identityTable()), saved_(live_) {}

void GammaArea::addRoutes(Routes& r) {
    r.on(BoxSelector::ReadGammaTable, this, &GammaArea::read);
    r.on(BoxSelector::WriteGammaTable, this, &GammaArea::write);
    r.on(BoxSelector::SaveGammaTable, this, &GammaArea::save);
}

bool GammaArea::tableRange(Ctx& c, CallerRange* range) {
    *range = rangeOf(c);
    // Only a whole table is accepted; a shorter or longer range is recorded as a violation and
    // nothing is copied.
    if (range->length != kBoxGammaTableSize) {
        violate(c, "table length " + std::to_string(range->length) + ", not 4096");
        return false;
    }
    return true;
}

IOReturn GammaArea::read(Ctx& c) {
    CallerRange range;
    if (!tableRange(c, &range)) {
        return kIOReturnBadArgument;
    }
    // Hands out the live table, even when it has not been saved.
    return qmh::simmemory::copyToCaller(range.address, live_.data(), kBoxGammaTableSize)
               ? kIOReturnSuccess
               : kIOReturnBadArgument;
}

IOReturn GammaArea::write(Ctx& c) {
    CallerRange range;
    if (!tableRange(c, &range)) {
        return kIOReturnBadArgument;
    }
    // The copy goes into a fresh table first, so a failure part of the way leaves the live table
    // whole.
    std::vector<uint32_t> table(kBoxGammaTableWords);
    if (!qmh::simmemory::copyFromCaller(table.data(), range.address, kBoxGammaTableSize)) {
        return kIOReturnBadArgument;
    }
    live_ = std::move(table);
    c.changed = true;
    return kIOReturnSuccess;
}

IOReturn GammaArea::save(Ctx& c) {
    saved_ = live_;
    c.changed = true;
    return kIOReturnSuccess;
}

void GammaArea::describe(std::string& out) const {
    describeTable(out, "live", live_);
    describeTable(out, "saved", saved_);
}

}  // namespace qmh::vantrelwoodsim
