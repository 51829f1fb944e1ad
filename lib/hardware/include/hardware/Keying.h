// The card's alpha blender, multicamera mix and API notifications. Each takes the open card
// first and makes one driver call; a null instance or one without a proxy gives
// kIOReturnBadArgument with nothing sent.
#pragma once
// The driver access library's interface, named as the system names it.
// NOLINTBEGIN(readability-identifier-naming)

#include <cstdint>

#include "hardware/DriverRecords.h"
#include "hardware/PellorinInstance.h"

extern "C" {

// `blendMode`: 1 external keying, 0 internal.
IOReturn SetAlphaBlendModeOn(PellorinInstanceRec* instance, uint32_t blendMode);
IOReturn SetAlphaBlendModeOff(PellorinInstanceRec* instance);
IOReturn SetGlobalAlphaLevel(PellorinInstanceRec* instance, uint32_t level);
IOReturn PerformBlendRampUp(PellorinInstanceRec* instance, uint32_t transition);
IOReturn PerformBlendRampDown(PellorinInstanceRec* instance, uint32_t transition);
// (transition, on frames, off frames, 1) starts the automatic blend; (0, 0, 0, 0) stops it.
IOReturn SetAutoBlendSettings(PellorinInstanceRec* instance, uint32_t transition,
                              uint32_t onDuration, uint32_t offDuration, uint32_t enable);
IOReturn SetMulticameraMixParameters(PellorinInstanceRec* instance, uint32_t a, uint32_t b,
                                     uint8_t c, uint32_t d);
// `value` (optional) gets the low 8 bits of the driver's answer on success.
IOReturn StopMulticameraAutoTransition(PellorinInstanceRec* instance, uint8_t* value);
IOReturn GetAPINotification(PellorinInstanceRec* instance, APINotificationRec* notification);
IOReturn PostAPINotification(PellorinInstanceRec* instance, const APINotificationRec* notification);

}  // extern "C"
// NOLINTEND(readability-identifier-naming)
