// The box's label: 32 bytes, 64 for the Halvern family.
#pragma once

#include <string>
#include <vector>

#include "BoxPart.h"

namespace qmh::vantrelwoodsim {

class LabelArea : BoxPart {
public:
    explicit LabelArea(const BoxConfig& config);
    void addRoutes(Routes& routes);
    const std::vector<uint8_t>& label() const { return label_; }
    // "label <units>": the UTF-16 units in host order.
    void describe(std::string& out) const;

private:
    IOReturn getLabel(Ctx& c);
    IOReturn setLabel(Ctx& c);

    std::vector<uint8_t> label_;
};

}  // namespace qmh::vantrelwoodsim
