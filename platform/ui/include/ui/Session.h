// Requests to the desktop session: show its shut-down prompt (the user confirms or cancels
// there), or log out. Nothing here powers the machine off by itself. Tests record the
// requests through the seam.
#pragma once

#include <functional>

namespace qmh::ui {

enum class SessionRequest {
    kShutDownPrompt,  // the desktop asks the user whether to shut down
    kLogOut,
};

// True when a session manager took the request.
bool sendSessionRequest(SessionRequest request);

// Replaces the session for every later request (an empty function restores it).
using SessionHandler = std::function<bool(SessionRequest request)>;
void setSessionHandler(SessionHandler handler);

}  // namespace qmh::ui
