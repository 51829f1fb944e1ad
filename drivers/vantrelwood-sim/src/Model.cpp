#include "Model.h"

namespace qmh::vantrelwoodsim {
namespace {

// Base box and Lumo read analog colour-space bits 4-5 as 01 for YUV out; the others take 0.
constexpr ModelFacts kBase{{2, 2, 1, 4, 4}, 2, true, 32, true, false, 0x10, 7};
constexpr ModelFacts kHalvern{{1, 1, 1, 4, 4}, 2, true, 64, true, false, 0, 7};
constexpr ModelFacts kZavi{{1, 1, 0, 2, 2}, 1, true, 64, true, true, 0, 7};
constexpr ModelFacts kOstrell{{2, 2, 0, 6, 6}, 1, true, 64, false, true, 0, 255};

}  // namespace

const ModelFacts& factsOf(VantrelwoodModelID model) {
    switch (model) {
        case kModelID_Halvern:
            return kHalvern;
        case kModelID_Zavi:
            return kZavi;
        case kModelID_Ostrell:
        case kModelID_Zavi2:
        case kModelID_Trennel:
            return kOstrell;
        default:  // the base box, the Lumo and ids without a model of their own
            return kBase;
    }
}

PortCounts portsOf(const BoxConfig& config) {
    return config.ports == PortCounts{} ? factsOf(config.model).ports : config.ports;
}

uint32_t labelSize(VantrelwoodModelID model) {
    return factsOf(model).labelSize;
}

}  // namespace qmh::vantrelwoodsim
