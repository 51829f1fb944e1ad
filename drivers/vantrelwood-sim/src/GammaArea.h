// The output lookup table: 1024 words the caller's memory fills or takes, live until saved;
// only the saved table survives a power cycle.
#pragma once

#include <string>
#include <vector>

#include "BoxPart.h"

namespace qmh::vantrelwoodsim {

// The caller memory a 16-byte record names: address, then length.
struct CallerRange {
    uint64_t address = 0;
    uint64_t length = 0;
};
CallerRange rangeOf(const Ctx& c);

class GammaArea : BoxPart {
public:
    explicit GammaArea(const BoxConfig& config);
    void addRoutes(Routes& routes);

    const std::vector<uint32_t>& table(bool saved) const { return saved ? saved_ : live_; }
    void powerCycle() { live_ = saved_; }
    void describe(std::string& out) const;

private:
    IOReturn read(Ctx& c);
    IOReturn write(Ctx& c);
    IOReturn save(Ctx& c);
    bool tableRange(Ctx& c, CallerRange* range);

    std::vector<uint32_t> live_;
    std::vector<uint32_t> saved_;
};

}  // namespace qmh::vantrelwoodsim
