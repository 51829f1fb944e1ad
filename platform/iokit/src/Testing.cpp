#include "iokit/Testing.h"

#include "Objects.h"

namespace qmh::iokit::testing {

ScopedRegistry::ScopedRegistry() : first_(Registry::instance().nextEntryID()) {}

ScopedRegistry::~ScopedRegistry() {
    Registry::instance().terminateFrom(first_);
}

}  // namespace qmh::iokit::testing
