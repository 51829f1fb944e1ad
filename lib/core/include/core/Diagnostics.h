// The diagnostic channel is platform/diag's; this name stays for code that includes it from
// the core.
#pragma once

#include "diag/Diagnostics.h"
