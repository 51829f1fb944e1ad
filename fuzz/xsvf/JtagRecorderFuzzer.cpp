// Any signal stream into the virtual box's decoder, split into segments at the sizes the
// first bytes name. The counting decoder must agree with the tracing one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "vantrelwood-sim/JtagRecorder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using qmh::vantrelwoodsim::JtagRecorder;
    if (size < 2) {
        return 0;
    }
    const size_t first = data[0] % size;
    data += 1;
    size -= 1;
    JtagRecorder trace;
    JtagRecorder count(JtagRecorder::Mode::kCountOnly);
    trace.beginSession();
    count.beginSession();
    const size_t split = first < size ? first : size;
    trace.segment(data, split);
    trace.segment(data + split, size - split);
    count.segment(data, size);
    const auto& traced = trace.endSession();
    const auto& counted = count.endSession();
    if (traced.pulses != counted.pulses || traced.violations != counted.violations ||
        traced.firstViolation != counted.firstViolation ||
        traced.pulses + traced.violations != 2 * size || traced.text().empty()) {
        std::abort();
    }
    return 0;
}
