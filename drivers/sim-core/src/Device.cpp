#include "sim-core/Device.h"

#include <cstdio>

namespace qmh::simcore {

void DeviceState::addViolation(uint32_t selector, std::string what) {
    if (!violationLog_.empty()) {
        if (FILE* f = std::fopen(violationLog_.c_str(), "ae")) {
            std::fprintf(f, "%u %s\n", selector, what.c_str());
            std::fclose(f);
        }
    }
    violations_.push_back({selector, std::move(what)});
}

std::vector<Violation> DeviceState::violations() const {
    std::lock_guard lk(m_);
    return violations_;
}

void DeviceState::clearViolations() {
    std::lock_guard lk(m_);
    violations_.clear();
}

bool DeviceState::isUnplugged() const {
    std::lock_guard lk(m_);
    return unplugged_;
}

}  // namespace qmh::simcore
