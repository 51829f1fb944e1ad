/*
 * Records calls and answers them with injected faults or scripted replies. A record is opened by
 * start before the call is answered and closed by finish afterwards; in between, scripted may
 * answer in the device's place. Faults and scripts count their own uses and remove themselves once
 * spent.
 */
#include "sim-core/TestLayer.h"

#include <algorithm>

namespace qmh::simcore {
namespace {

constexpr size_t kMaxLoggedCalls = 1 << 16;
constexpr size_t kMaxLoggedStruct = 1 << 16;

}  // namespace

IOReturn Fault::take() {
    if (status == 0) {
        return 0;
    }
    if (uses.after > 0) {
        --uses.after;
        return 0;
    }
    const IOReturn taken = status;
    // Zero times skips the countdown, so that fault never ends by itself. A spent one resets to
    // status 0, which takeFault reads as the sign to erase it.
    if (uses.times > 0 && --uses.times == 0) {
        *this = {};
    }
    return taken;
}

IOReturn takeFault(std::map<uint32_t, Fault>& faults, uint32_t key) {
    auto it = faults.find(key);
    if (it == faults.end()) {
        return 0;
    }
    const IOReturn status = it->second.take();
    if (it->second.status == 0) {
        faults.erase(it);
    }
    return status;
}

CallRecord TestLayer::start(const MethodArgs& args) const {
    CallRecord record;
    record.selector = args.selector;
    if (args.scalarIn != nullptr) {
        record.scalarsIn.assign(args.scalarIn, args.scalarIn + args.scalarInCount);
    }
    if (args.structIn != nullptr) {
        const auto* in = static_cast<const uint8_t*>(args.structIn);
        record.structIn.assign(in, in + std::min<uint64_t>(args.structInSize, kMaxLoggedStruct));
    }
    // Kept now because answering may overwrite the counts in args; finish needs the original room
    // as its bound.
    record.scalarOutAsked = args.scalarOutCount;
    record.structOutAsked = args.structOutSize;
    return record;
}

void TestLayer::finish(CallRecord record, const MethodArgs& args, IOReturn result) {
    record.result = result;
    // Only what was written into the caller's room is logged.
    if (args.scalarOut != nullptr) {
        record.scalarsOut.assign(
            args.scalarOut, args.scalarOut + std::min(args.scalarOutCount, record.scalarOutAsked));
    }
    if (args.structOut != nullptr) {
        const auto* out = static_cast<const uint8_t*>(args.structOut);
        record.structOut.assign(
            out, out + std::min({args.structOutSize, record.structOutAsked, kMaxLoggedStruct}));
    }
    if (calls.size() >= kMaxLoggedCalls) {
        // Dropping half at once, 32768 records, spares shifting the whole vector on each further
        // call.
        calls.erase(calls.begin(), calls.begin() + kMaxLoggedCalls / 2);
    }
    calls.push_back(std::move(record));
}

bool TestLayer::scripted(Call& c, IOReturn* result) {
    // A fault returns before the script is looked up, so it spends none of the script's times.
    if (const IOReturn fault = takeFault(selectorFaults, c.args.selector); fault != 0) {
        *result = fault;
        return true;
    }
    auto it = scripts.find(c.args.selector);
    if (it == scripts.end()) {
        return false;
    }
    ScriptedReply& s = it->second;
    *result = s.status;
    if (s.scalars) {
        reply(c, *s.scalars);
    }
    if (s.structure) {
        replyStruct(c, s.structure->data(), s.structure->size());
        // Replaces the cut count from replyStruct with the script's full size, as reply does for
        // scalars.
        c.structOut = s.structure->size();
    }
    // Must come last: erasing the entry ends the life of s.
    if (s.times > 0 && --s.times == 0) {
        scripts.erase(it);
    }
    return true;
}

void TestLayer::clearFaults() {
    openFault = {};
    selectorFaults.clear();
}

}  // namespace qmh::simcore
