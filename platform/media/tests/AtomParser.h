// A small reader of QuickTime atoms for the tests: the tree of containers and each leaf's
// payload (after its size and type), found by paths such as "moov/trak#2/mdia/mdhd".
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qmh::media::test {

struct Atom {
    std::string type;
    std::vector<std::uint8_t> payload;
    std::vector<Atom> children;
};

inline std::uint64_t readBe(const std::uint8_t* p, int width) {
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) {
        v = v << 8 | p[i];
    }
    return v;
}

// Parses back-to-back atoms; false when a size does not fit what holds it.
inline bool parseAtoms(const std::uint8_t* p, std::size_t n, std::vector<Atom>& out) {
    static const std::set<std::string> kContainers = {"moov", "trak", "edts", "mdia",
                                                      "minf", "dinf", "stbl"};
    while (n > 0) {
        if (n < 8) {
            return false;
        }
        std::uint64_t size = readBe(p, 4);
        std::size_t head = 8;
        if (size == 1) {
            if (n < 16) {
                return false;
            }
            size = readBe(p + 8, 8);
            head = 16;
        }
        if (size < head || size > n) {
            return false;
        }
        Atom atom;
        atom.type.assign(reinterpret_cast<const char*>(p + 4), 4);
        atom.payload.assign(p + head, p + size);
        if (kContainers.count(atom.type) &&
            !parseAtoms(atom.payload.data(), atom.payload.size(), atom.children)) {
            return false;
        }
        out.push_back(std::move(atom));
        p += size;
        n -= size;
    }
    return true;
}

// "a/b#2/c": the second 'b' in 'a' (from 1), and so on.
inline const Atom* find(const std::vector<Atom>& roots, const std::string& path) {
    const std::vector<Atom>* level = &roots;
    const Atom* found = nullptr;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        std::string part =
            path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        int nth = 1;
        if (auto hash = part.find('#'); hash != std::string::npos) {
            nth = std::stoi(part.substr(hash + 1));
            part.resize(hash);
        }
        found = nullptr;
        for (const Atom& a : *level) {
            if (a.type == part && --nth == 0) {
                found = &a;
                break;
            }
        }
        if (found == nullptr) {
            return nullptr;
        }
        level = &found->children;
        if (slash == std::string::npos) {
            break;
        }
        at = slash + 1;
    }
    return found;
}

inline std::string childTypes(const Atom& atom) {
    std::string types;
    for (const Atom& c : atom.children) {
        types += (types.empty() ? "" : " ") + c.type;
    }
    return types;
}

}  // namespace qmh::media::test
