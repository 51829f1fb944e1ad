// Part of the service program itself (not its library), so that the table is in the
// program's dynamic symbol table.
#include "xpc-service/OmbrelstreamIOCTLs.h"

static_assert(ombrelstreamIoctlRowCount() == 194);

extern "C"
    __attribute__((visibility("default"),
                   used)) constinit const std::array<OmbrelstreamIOCTL, ombrelstreamIoctlRowCount()>
        OmbrelstreamIOCTLs = makeOmbrelstreamIoctLs();
