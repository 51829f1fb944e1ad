/*
 * Sends keying, blending, multicamera mix and API notification requests to the driver, one driver
 * call per function. The selector given as template argument picks the driver method, and the
 * helper sets the direction: call passes no values, the write helpers take the caller's values or
 * record, and the read helpers fill the caller's pointers. No state is kept and no argument is
 * checked here, so the result is whatever the helper returns.
 */
#include "hardware/Keying.h"

#include "hardware/DriverCalls.h"

using namespace driver_calls;
using S = CardSelector;

IOReturn SetAlphaBlendModeOn(PellorinInstanceRec* instance, uint32_t blendMode) {
    return writeScalars<S::SetAlphaBlendModeOn>(instance, blendMode);
}

IOReturn SetAlphaBlendModeOff(PellorinInstanceRec* instance) {
    return call<S::SetAlphaBlendModeOff>(instance);
}

IOReturn SetGlobalAlphaLevel(PellorinInstanceRec* instance, uint32_t level) {
    return writeScalars<S::SetGlobalAlphaLevel>(instance, level);
}

IOReturn PerformBlendRampUp(PellorinInstanceRec* instance, uint32_t transition) {
    return writeScalars<S::PerformBlendRampUp>(instance, transition);
}

IOReturn PerformBlendRampDown(PellorinInstanceRec* instance, uint32_t transition) {
    return writeScalars<S::PerformBlendRampDown>(instance, transition);
}

// All four settings go in one call; there is no way here to change one and leave the others alone.
IOReturn SetAutoBlendSettings(PellorinInstanceRec* instance, uint32_t transition,
                              uint32_t onDuration, uint32_t offDuration, uint32_t enable) {
    return writeScalars<S::SetAutoBlendSettings>(instance, transition, onDuration, offDuration,
                                                 enable);
}

IOReturn SetMulticameraMixParameters(PellorinInstanceRec* instance, uint32_t a, uint32_t b,
                                     uint8_t c, uint32_t d) {
    // The argument order is part of the driver call, so keep it when editing, including the
    // narrower c in third place.
    return writeScalars<S::SetMulticameraMixParameters>(instance, a, b, c, d);
}

IOReturn StopMulticameraAutoTransition(PellorinInstanceRec* instance, uint8_t* value) {
    return readScalars<S::StopMulticameraAutoTransition>(instance, value);
}

IOReturn GetAPINotification(PellorinInstanceRec* instance, APINotificationRec* notification) {
    return readRecord<S::GetAPINotification>(instance, notification);
}

IOReturn PostAPINotification(PellorinInstanceRec* instance,
                             const APINotificationRec* notification) {
    return writeRecord<S::PostAPINotification>(instance, notification);
}
