// Any signal stream into the virtual box's decoder, split into segments at the sizes the
// first bytes name. The counting decoder must agree with the tracing one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "vantrelwood-sim/JtagRecorder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using VantrelwoodSim::JtagRecorder;
    if (size < 2) {
        return 0;
    }
    const size_t first = data[0] % size;
    data += 1;
    size -= 1;
    JtagRecorder trace;
    JtagRecorder count(JtagRecorder::Mode::CountOnly);
    trace.Begin();
    count.Begin();
    const size_t split = first < size ? first : size;
    trace.Segment(data, split);
    trace.Segment(data + split, size - split);
    count.Segment(data, size);
    const auto& traced = trace.End();
    const auto& counted = count.End();
    if (traced.pulses != counted.pulses || traced.violations != counted.violations ||
        traced.firstViolation != counted.firstViolation ||
        traced.pulses + traced.violations != 2 * size || traced.Text().empty()) {
        std::abort();
    }
    return 0;
}
