#include "LabelArea.h"

#include <algorithm>
#include <cstring>

namespace qmh::vantrelwoodsim {

LabelArea::LabelArea(const BoxConfig& config)
    : BoxPart(config), label_(labelSize(config.model), 0) {
    // The configured text as UTF-16 units in host order; what does not fit is cut.
    const size_t units = std::min(config.label.size(), label_.size() / 2);
    for (size_t i = 0; i < units; ++i) {
        const uint16_t unit = static_cast<unsigned char>(config.label[i]);
        std::memcpy(&label_[2 * i], &unit, 2);
    }
}

void LabelArea::addRoutes(Routes& r) {
    r.on(BoxSelector::GetLabel, this, &LabelArea::getLabel);
    r.on(BoxSelector::SetLabel, this, &LabelArea::setLabel);
}

IOReturn LabelArea::getLabel(Ctx& c) {
    replyStruct(c, label_.data(), label_.size());
    return kIOReturnSuccess;
}

IOReturn LabelArea::setLabel(Ctx& c) {
    // The box keeps as much as its label holds, the rest of it zero.
    std::fill(label_.begin(), label_.end(), 0);
    std::memcpy(label_.data(), c.args.structIn,
                std::min<uint64_t>(c.args.structInSize, label_.size()));
    c.changed = true;
    return kIOReturnSuccess;
}

void LabelArea::describe(std::string& out) const {
    out += "label";
    for (size_t i = 0; i + 1 < label_.size(); i += 2) {
        uint16_t unit = 0;
        std::memcpy(&unit, &label_[i], 2);
        out += ' ' + std::to_string(unit);
    }
    out += '\n';
}

}  // namespace qmh::vantrelwoodsim
