// How a program reaches the card driver: the service it matches, the memory it maps and the
// layout of the status page and of device-event messages.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "driver records and the status page are little-endian");

inline constexpr const char* kPellorinDriverClassName =
    "com_quillmarsh_design_iokit_PellorinDriver";
// Registry property ordering the cards; a service without it is instance 0.
inline constexpr const char* kPellorinInstanceNumberKey = "PellorinInstanceNumber";

inline constexpr uint32_t kPellorinUserClientType = 0;
inline constexpr uint32_t kPellorinNotificationPortType = 0;

// Driver memory types and mapping options.
inline constexpr uint32_t kStatusPageMemoryType = 2;
inline constexpr uint32_t kDrawFrameNowBufferMemoryTypeBase = 100;  // + buffer index
inline constexpr uint32_t kMapAnywhere = 1;

// The start of the status page. The driver rewrites the interrupt fields while clients read
// them; a reader reads the counter, then the rest, and starts again until the counter reads
// the same before and after.
struct PellorinStatusPage {
    uint32_t signature;                 // always kStatusPageSignature
    uint32_t outputInterruptCounter;    // changes whenever the fields below change
    uint64_t outputInterruptTimestamp;  // time of the last video output interrupt
    uint32_t outputInterruptValue;      // value recorded with that interrupt
};
inline constexpr uint32_t kStatusPageSignature = 187;

static_assert(offsetof(PellorinStatusPage, signature) == 0);
static_assert(offsetof(PellorinStatusPage, outputInterruptCounter) == 4);
static_assert(offsetof(PellorinStatusPage, outputInterruptTimestamp) == 8);
static_assert(offsetof(PellorinStatusPage, outputInterruptValue) == 16);
static_assert(sizeof(PellorinStatusPage) == 24);  // 20 bytes used, padded to 8

// Device-event messages arrive on the notification port. One kind names a frame (output or
// input) that the driver no longer uses, so its buffer can be released.
inline constexpr size_t kDeviceNotificationMaxSize = 156;
inline constexpr size_t kDeviceNotificationEventOffset = 24;    // u32 event type
inline constexpr size_t kDeviceNotificationFrameIDOffset = 28;  // u8 frame id
inline constexpr size_t kDeviceNotificationFrameDoneMinSize = 36;
inline constexpr uint32_t kDeviceEventFrameDone = 16;
