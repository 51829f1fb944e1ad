#pragma once
// XPC under its own names: reference-counted typed objects (dictionaries, arrays, unsigned
// 64-bit numbers, strings, booleans, data, shared memory, surfaces, errors) and connections
// by service name over Unix stream sockets. The wire format and its limits are in
// platform/xpc/README.md.
//
// Connections are created suspended; xpc_connection_resume starts them. Events (messages and
// errors) reach the event handler one at a time, in order, on the connection's target queue
// (a serial queue of its own unless set). Sends never block: a message that the socket does
// not take at once waits in the connection's queue.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "dispatch/dispatch.h"

struct QMHXPCObject;
struct QMHXPCType;
using xpc_object_t = QMHXPCObject*;
using xpc_connection_t = QMHXPCObject*;
using xpc_type_t = const QMHXPCType*;
using xpc_handler_t = std::function<void(xpc_object_t)>;
using xpc_dictionary_applier_t = std::function<bool(const char* key, xpc_object_t value)>;

extern const QMHXPCType qmh_xpc_type_dictionary;
extern const QMHXPCType qmh_xpc_type_array;
extern const QMHXPCType qmh_xpc_type_uint64;
extern const QMHXPCType qmh_xpc_type_string;
extern const QMHXPCType qmh_xpc_type_bool;
extern const QMHXPCType qmh_xpc_type_data;
extern const QMHXPCType qmh_xpc_type_shmem;
extern const QMHXPCType qmh_xpc_type_surface;
extern const QMHXPCType qmh_xpc_type_error;
extern const QMHXPCType qmh_xpc_type_connection;
#define XPC_TYPE_DICTIONARY (&qmh_xpc_type_dictionary)
#define XPC_TYPE_ARRAY (&qmh_xpc_type_array)
#define XPC_TYPE_UINT64 (&qmh_xpc_type_uint64)
#define XPC_TYPE_STRING (&qmh_xpc_type_string)
#define XPC_TYPE_BOOL (&qmh_xpc_type_bool)
#define XPC_TYPE_DATA (&qmh_xpc_type_data)
#define XPC_TYPE_SHMEM (&qmh_xpc_type_shmem)
#define XPC_TYPE_IOSURFACE (&qmh_xpc_type_surface)
#define XPC_TYPE_ERROR (&qmh_xpc_type_error)
#define XPC_TYPE_CONNECTION (&qmh_xpc_type_connection)

// The three connection errors: constant objects, compared by address.
extern QMHXPCObject* const qmh_xpc_error_connection_invalid;
extern QMHXPCObject* const qmh_xpc_error_connection_interrupted;
extern QMHXPCObject* const qmh_xpc_error_termination_imminent;
#define XPC_ERROR_CONNECTION_INVALID qmh_xpc_error_connection_invalid
#define XPC_ERROR_CONNECTION_INTERRUPTED qmh_xpc_error_connection_interrupted
#define XPC_ERROR_TERMINATION_IMMINENT qmh_xpc_error_termination_imminent
inline constexpr const char* XPC_ERROR_KEY_DESCRIPTION = "XPCErrorDescription";

// The boolean constants.
extern QMHXPCObject* const qmh_xpc_bool_true;
extern QMHXPCObject* const qmh_xpc_bool_false;
#define XPC_BOOL_TRUE qmh_xpc_bool_true
#define XPC_BOOL_FALSE qmh_xpc_bool_false

inline constexpr std::size_t XPC_ARRAY_APPEND = ~std::size_t{0};

xpc_object_t xpc_retain(xpc_object_t object);
void xpc_release(xpc_object_t object);
xpc_type_t xpc_get_type(xpc_object_t object);
// A text description (malloc'd; the caller frees it).
char* xpc_copy_description(xpc_object_t object);
bool xpc_equal(xpc_object_t a, xpc_object_t b);

xpc_object_t xpc_uint64_create(std::uint64_t value);
std::uint64_t xpc_uint64_get_value(xpc_object_t object);
xpc_object_t xpc_string_create(const char* text);
const char* xpc_string_get_string_ptr(xpc_object_t object);
xpc_object_t xpc_bool_create(bool value);
bool xpc_bool_get_value(xpc_object_t object);
xpc_object_t xpc_data_create(const void* bytes, std::size_t length);
const void* xpc_data_get_bytes_ptr(xpc_object_t object);
std::size_t xpc_data_get_length(xpc_object_t object);

xpc_object_t xpc_dictionary_create(const char* const* keys, const xpc_object_t* values,
                                   std::size_t count);
// The reply to a received request; null for a dictionary that was not sent with a reply
// handler.
xpc_object_t xpc_dictionary_create_reply(xpc_object_t original);
// A null value removes the key.
void xpc_dictionary_set_value(xpc_object_t dictionary, const char* key, xpc_object_t value);
xpc_object_t xpc_dictionary_get_value(xpc_object_t dictionary, const char* key);
std::size_t xpc_dictionary_get_count(xpc_object_t dictionary);
bool xpc_dictionary_apply(xpc_object_t dictionary, const xpc_dictionary_applier_t& applier);
void xpc_dictionary_set_uint64(xpc_object_t dictionary, const char* key, std::uint64_t value);
std::uint64_t xpc_dictionary_get_uint64(xpc_object_t dictionary, const char* key);
void xpc_dictionary_set_string(xpc_object_t dictionary, const char* key, const char* text);
const char* xpc_dictionary_get_string(xpc_object_t dictionary, const char* key);
void xpc_dictionary_set_bool(xpc_object_t dictionary, const char* key, bool value);
bool xpc_dictionary_get_bool(xpc_object_t dictionary, const char* key);
void xpc_dictionary_set_data(xpc_object_t dictionary, const char* key, const void* bytes,
                             std::size_t length);
const void* xpc_dictionary_get_data(xpc_object_t dictionary, const char* key, std::size_t* length);

xpc_object_t xpc_array_create(const xpc_object_t* objects, std::size_t count);
void xpc_array_append_value(xpc_object_t array, xpc_object_t value);
void xpc_array_set_value(xpc_object_t array, std::size_t index, xpc_object_t value);
std::size_t xpc_array_get_count(xpc_object_t array);
xpc_object_t xpc_array_get_value(xpc_object_t array, std::size_t index);
void xpc_array_set_uint64(xpc_object_t array, std::size_t index, std::uint64_t value);
std::uint64_t xpc_array_get_uint64(xpc_object_t array, std::size_t index);

// Shared memory. `region` must be page-aligned memory mapped by the sender: a shared mapping
// of a memfd (kept open by someone in this process), or anonymous memory, which is turned in
// place into a memfd mapping with the same contents. Null when the region cannot be shared.
xpc_object_t xpc_shmem_create(void* region, std::size_t length);
// Maps the memory in this process at its declared size (page-rounded, a guard page after);
// returns that size and stores the address, or 0. Give the mapping back with
// qmh::xpc::unmapShmem.
std::size_t xpc_shmem_map(xpc_object_t shmem, void** region);

// Connections. The flags of xpc_connection_create_mach_service.
inline constexpr std::uint64_t XPC_CONNECTION_MACH_SERVICE_LISTENER = 1;
inline constexpr std::uint64_t XPC_CONNECTION_MACH_SERVICE_PRIVILEGED = 2;

// A connection to the service `name` (an XPC service: no flags).
xpc_connection_t xpc_connection_create(const char* name, dispatch_queue_t targetq);
// With LISTENER, the service's listener: its events are new peer connections (suspended;
// the handler resumes them). Without it, a client connection to the service; with
// PRIVILEGED, the service must run as root.
xpc_connection_t xpc_connection_create_mach_service(const char* name, dispatch_queue_t targetq,
                                                    std::uint64_t flags);
void xpc_connection_set_event_handler(xpc_connection_t connection, xpc_handler_t handler);
void xpc_connection_set_target_queue(xpc_connection_t connection, dispatch_queue_t targetq);
void xpc_connection_resume(xpc_connection_t connection);
void xpc_connection_suspend(xpc_connection_t connection);
// Ends the connection; the event handler's last event is XPC_ERROR_CONNECTION_INVALID.
void xpc_connection_cancel(xpc_connection_t connection);
void xpc_connection_send_message(xpc_connection_t connection, xpc_object_t message);
// The handler gets the reply dictionary or an error, once, on `replyq` (the target queue when
// null).
void xpc_connection_send_message_with_reply(xpc_connection_t connection, xpc_object_t message,
                                            dispatch_queue_t replyq, xpc_handler_t handler);
// Blocks until the reply (or an error) arrives; returns it with a reference for the caller.
xpc_object_t xpc_connection_send_message_with_reply_sync(xpc_connection_t connection,
                                                         xpc_object_t message);
// The peer process's credentials (SO_PEERCRED); -1 while unknown.
uid_t xpc_connection_get_euid(xpc_connection_t connection);
pid_t xpc_connection_get_pid(xpc_connection_t connection);

// Work in progress that an idle exit would wait for. No such exit exists here (the socket unit
// starts and stops the service), so both do nothing.
void xpc_transaction_begin();
void xpc_transaction_end();

namespace qmh::xpc {

// A connection over a connected stream socket that the caller hands over (socketpair ends,
// for example): an anonymous peer, created suspended.
xpc_connection_t connectionCreateFromSocket(int fd);
// Runs `handler` on `queue` once, when the connection's socket ends (the peer hangs up, a
// fault, a cancel), even while the connection is suspended and its events wait: a service
// that holds a peer's events back still learns that the peer went. Set before the end: at once.
void connectionSetEndHandler(xpc_connection_t connection, dispatch_queue_t queue,
                             dispatch_block_t handler);
// The peer process's supplementary groups (SO_PEERGROUPS), its primary group first.
std::vector<gid_t> connectionGetGroups(xpc_connection_t connection);
// Gives back a mapping made by xpc_shmem_map (or a surface's), guard page included; any
// other range is unmapped as asked. 0 or -1 with errno, as munmap.
int unmapShmem(void* address, std::size_t length);
// Shared memory over `length` bytes at `offset` (page-aligned) of a memfd sealed against
// shrinking; takes over `fd` (closed on failure too). The receiver gets the descriptor's
// access: a read-only descriptor maps read-only. Null when the memory cannot travel.
xpc_object_t shmemCreateFromDescriptor(int fd, std::uint64_t offset, std::size_t length);
// The directory that holds the service sockets: $QMH_XPC_DIR, else /run/ombrelstream.
const char* serviceDirectory();

}  // namespace qmh::xpc
