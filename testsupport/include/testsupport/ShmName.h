#pragma once
// Names of shared-memory segments a test makes, unique and removed after it.

#include <string>
#include <utility>

namespace qmh::testsupport {

// A segment name unique to this process and call, within the 31-character key limit.
std::string uniqueKey(const char* tag);

// Removes a segment name at scope end, whoever created it.
class ShmName {
public:
    explicit ShmName(std::string name) : name_(std::move(name)) {}
    ~ShmName();
    ShmName(const ShmName&) = delete;
    ShmName& operator=(const ShmName&) = delete;

    const char* c_str() const { return name_.c_str(); }

private:
    std::string name_;
};

}  // namespace qmh::testsupport
