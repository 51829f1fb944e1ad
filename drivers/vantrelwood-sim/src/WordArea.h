// The settings words: what each setter writes the box keeps, and the getter of the pair
// reads it back. Words of setters that name an output or a port are kept per id; ids the box
// lacks are refused.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "BoxPart.h"

namespace VantrelwoodSim {

class WordArea : BoxPart {
public:
    explicit WordArea(const BoxConfig& config);
    void addRoutes(Routes& routes);
    // What the setter last wrote for the id (empty: never written).
    std::vector<uint64_t> word(BoxSelector setter, uint32_t id) const;

private:
    IOReturn get(Ctx& c);
    IOReturn set(Ctx& c);
    bool idValid(BoxSelector setter, uint64_t id) const;

    std::map<std::pair<BoxSelector, uint32_t>, std::vector<uint64_t>> words_;
};

}  // namespace VantrelwoodSim
