// The settings words: what each setter writes the box keeps, and the getter of the pair
// reads it back. Words of setters that name an output or a port are kept per id; ids the
// model lacks are refused. Every word starts at its factory value.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BoxPart.h"

namespace qmh::vantrelwoodsim {

class WordArea : BoxPart {
public:
    explicit WordArea(const BoxConfig& config);
    void addRoutes(Routes& routes);
    // What the last call of the setter wrote for the id; empty when never written.
    std::vector<uint64_t> word(BoxSelector setter, uint32_t id) const;
    // One line per word: "word <selector> <setter> <id> <values>".
    void describe(std::string& out) const;

private:
    IOReturn get(Ctx& c);
    IOReturn set(Ctx& c);

    std::map<std::pair<BoxSelector, uint32_t>, std::vector<uint64_t>> words_;
    std::set<std::pair<BoxSelector, uint32_t>> written_;
};

}  // namespace qmh::vantrelwoodsim
