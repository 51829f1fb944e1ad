#pragma once
// The Mach port calls the driver code uses, over Port (socket-pair ports). Names are 32-bit
// with generation bits; a receive right allocated here is this process's only right to it.

#include <cstdint>

using kern_return_t = int;
using natural_t = std::uint32_t;
using mach_port_t = natural_t;
using mach_port_name_t = natural_t;
using mach_port_right_t = natural_t;
using mach_port_delta_t = int;
using task_t = mach_port_t;
using ipc_space_t = mach_port_t;
using mach_msg_bits_t = std::uint32_t;
using mach_msg_size_t = std::uint32_t;
using mach_msg_id_t = std::int32_t;
using mach_msg_option_t = int;
using mach_msg_timeout_t = natural_t;
using mach_msg_return_t = kern_return_t;

inline constexpr mach_port_t MACH_PORT_NULL = 0;

inline constexpr kern_return_t KERN_SUCCESS = 0;
inline constexpr kern_return_t KERN_INVALID_ARGUMENT = 4;
inline constexpr kern_return_t KERN_FAILURE = 5;
inline constexpr kern_return_t KERN_RESOURCE_SHORTAGE = 6;
inline constexpr kern_return_t KERN_INVALID_NAME = 15;
inline constexpr kern_return_t KERN_INVALID_TASK = 16;
inline constexpr kern_return_t KERN_INVALID_RIGHT = 17;
inline constexpr kern_return_t KERN_INVALID_VALUE = 18;

inline constexpr mach_port_right_t MACH_PORT_RIGHT_SEND = 0;
inline constexpr mach_port_right_t MACH_PORT_RIGHT_RECEIVE = 1;

inline constexpr mach_msg_return_t MACH_MSG_SUCCESS = 0;
inline constexpr mach_msg_return_t MACH_SEND_INVALID_DATA = 0x10000002;
inline constexpr mach_msg_return_t MACH_SEND_INVALID_DEST = 0x10000003;
inline constexpr mach_msg_return_t MACH_SEND_TIMED_OUT = 0x10000004;
inline constexpr mach_msg_return_t MACH_SEND_MSG_TOO_SMALL = 0x10000008;
inline constexpr mach_msg_return_t MACH_SEND_TOO_LARGE = 0x1000000e;
inline constexpr mach_msg_return_t MACH_RCV_INVALID_NAME = 0x10004002;
inline constexpr mach_msg_return_t MACH_RCV_TIMED_OUT = 0x10004003;
inline constexpr mach_msg_return_t MACH_RCV_TOO_LARGE = 0x10004004;
inline constexpr mach_msg_return_t MACH_RCV_PORT_DIED = 0x10004009;

inline constexpr mach_msg_option_t MACH_SEND_MSG = 0x00000001;
inline constexpr mach_msg_option_t MACH_RCV_MSG = 0x00000002;
inline constexpr mach_msg_option_t MACH_SEND_TIMEOUT = 0x00000010;
inline constexpr mach_msg_option_t MACH_RCV_TIMEOUT = 0x00000100;
inline constexpr mach_msg_timeout_t MACH_MSG_TIMEOUT_NONE = 0;

// Every message starts with this header; msgh_size is the whole message's size.
struct mach_msg_header_t {
    mach_msg_bits_t msgh_bits;
    mach_msg_size_t msgh_size;
    mach_port_t msgh_remote_port;
    mach_port_t msgh_local_port;  // set on receipt to the receiving port's name
    mach_port_name_t msgh_voucher_port;
    mach_msg_id_t msgh_id;
};
static_assert(sizeof(mach_msg_header_t) == 24);

namespace qmh::runloop {
// The name IOMasterPort hands out (see iokit/IOKitLib.h); a name that lives with the process.
inline constexpr mach_port_t kMasterPortName = 0x10000107;
}  // namespace qmh::runloop

// The task of this process; the only task the calls accept.
mach_port_t mach_task_self();

// Only MACH_PORT_RIGHT_RECEIVE. The new name holds one reference.
kern_return_t mach_port_allocate(ipc_space_t task, mach_port_right_t right, mach_port_name_t* name);
// Drops one reference of the name; the port is destroyed (both ends freed) with the last.
// Callers give back a receive right this way, so it must not leak one. Special names (the
// task, the IOKit master port) are accepted and stay valid.
kern_return_t mach_port_deallocate(ipc_space_t task, mach_port_name_t name);
// Destroys the port at once, whatever its reference count.
kern_return_t mach_port_destroy(ipc_space_t task, mach_port_name_t name);
// For the receive right: delta -1 destroys the port, +n adds references.
kern_return_t mach_port_mod_refs(ipc_space_t task, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_delta_t delta);

// Send (to msgh_remote_port) and/or receive (from rcv_name). Without MACH_SEND_TIMEOUT a send
// to a full queue waits; without MACH_RCV_TIMEOUT a receive waits for a message. Timeouts are
// in milliseconds. A message larger than rcv_size gives MACH_RCV_TOO_LARGE and is dropped.
mach_msg_return_t mach_msg(mach_msg_header_t* msg, mach_msg_option_t option,
                           mach_msg_size_t send_size, mach_msg_size_t rcv_size,
                           mach_port_name_t rcv_name, mach_msg_timeout_t timeout,
                           mach_port_name_t notify);
