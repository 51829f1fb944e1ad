// The desktop-display tool Glasswick, outside this system.
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char* kGlasswickPath =
    "/Library/Application Support/Quillmarsh Design/Quillmarsh Pellorin/Glasswick";

// kGlasswickPath, or the path in QMH_GLASSWICK_PATH (read with secure_getenv).
std::string glasswickPath();

// Runs the tool with the card index and the idle operation as its two arguments and waits
// for it. No shell is involved: the arguments go to the program as they are. Returns the
// tool's wait status, or -1 when it could not be started.
int runDesktopDisplayTool(uint32_t cardIndex, int idleOperation);
