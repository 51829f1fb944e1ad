/*
 * Judges by environment variables alone and opens no connection, so a variable that names a
 * display nobody serves still counts.
 */
#include "ui/Display.h"

#include <cstdio>
#include <cstdlib>

namespace qmh::ui {

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    // An empty value counts as unset, so DISPLAY="" alone gives no display.
    return value != nullptr && *value != '\0';
}

}  // namespace

bool displayAvailable(const char* program, const char* command) {
    if (isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) {
        return true;
    }
    std::fprintf(stderr,
                 "%s needs a display: none is set (DISPLAY, WAYLAND_DISPLAY).\n"
                 "Run it under a virtual one, for example: xvfb-run -a %s\n",
                 program, command);
    return false;
}

}  // namespace qmh::ui
