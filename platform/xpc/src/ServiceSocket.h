// Where a service's socket lives, and the listening sockets socket activation hands over.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

namespace qmh::xpc {

// A name that makes one file in the service directory: no '/', no leading '.'.
bool validServiceName(const char* name);
// The address of `name`'s socket; false when the path does not fit.
bool socketPath(const std::string& name, sockaddr_un& addr, socklen_t& length);
// The listening socket systemd handed over for `name` (LISTEN_PID/FDS/FDNAMES), made
// non-blocking and close-on-exec, each at most once; -1 if there is none.
int activatedSocket(const std::string& name);

}  // namespace qmh::xpc
