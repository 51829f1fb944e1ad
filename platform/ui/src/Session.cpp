/*
 * Turns a request into an ordered list of D-Bus calls on the session bus and stops at the first
 * one that gets a proper reply. A handler, when set, takes the request before the bus is touched,
 * and its result is returned unchanged.
 */
#include "ui/Session.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QVariant>

namespace qmh::ui {

namespace {
SessionHandler& handler() {
    static SessionHandler h;
    return h;
}

struct SessionCall {
    const char* service;
    const char* path;
    const char* interface;
    const char* method;
    QVariantList arguments;
};

// Order matters: a later entry is tried only after the earlier ones failed, so one request is not
// accepted by two desktops.
bool callFirstPresent(std::initializer_list<SessionCall> calls) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    for (const SessionCall& call : calls) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(call.service, call.path, call.interface, call.method);
        message.setArguments(call.arguments);
        // Blocks until a reply, an error or a timeout. A service that is not on the bus gives an
        // error message, which moves on to the next entry.
        if (bus.call(message).type() == QDBusMessage::ReplyMessage) {
            return true;
        }
    }
    return false;
}
}  // namespace

void setSessionHandler(SessionHandler h) {
    handler() = std::move(h);
}

bool sendSessionRequest(SessionRequest request) {
    if (handler()) {
        return handler()(request);
    }
    // GNOME and KDE show their own confirmation for a shut-down; a log-out goes without one.
    if (request == SessionRequest::kShutDownPrompt) {
        return callFirstPresent({
            {"org.gnome.SessionManager",
             "/org/gnome/SessionManager",
             "org.gnome.SessionManager",
             "Shutdown",
             {}},
            {"org.kde.LogoutPrompt", "/LogoutPrompt", "org.kde.LogoutPrompt", "promptShutDown", {}},
        });
    }
    // The argument must be a uint, sent as D-Bus type u; a plain int would go out as i and not fit
    // a method that takes u.
    return callFirstPresent({
        {"org.gnome.SessionManager",
         "/org/gnome/SessionManager",
         "org.gnome.SessionManager",
         "Logout",
         {QVariant::fromValue(uint(1))}},
        {"org.kde.Shutdown", "/Shutdown", "org.kde.Shutdown", "logout", {}},
    });
}

}  // namespace qmh::ui
