#include "hardware/Keying.h"

#include "hardware/DriverCalls.h"

using namespace DriverCalls;
using S = CardSelector;

IOReturn SetAlphaBlendModeOn(PellorinInstanceRec* instance, uint32_t blendMode) {
    return WriteScalars<S::SetAlphaBlendModeOn>(instance, blendMode);
}

IOReturn SetAlphaBlendModeOff(PellorinInstanceRec* instance) {
    return Call<S::SetAlphaBlendModeOff>(instance);
}

IOReturn SetGlobalAlphaLevel(PellorinInstanceRec* instance, uint32_t level) {
    return WriteScalars<S::SetGlobalAlphaLevel>(instance, level);
}

IOReturn PerformBlendRampUp(PellorinInstanceRec* instance, uint32_t transition) {
    return WriteScalars<S::PerformBlendRampUp>(instance, transition);
}

IOReturn PerformBlendRampDown(PellorinInstanceRec* instance, uint32_t transition) {
    return WriteScalars<S::PerformBlendRampDown>(instance, transition);
}

IOReturn SetAutoBlendSettings(PellorinInstanceRec* instance, uint32_t transition,
                              uint32_t onDuration, uint32_t offDuration, uint32_t enable) {
    return WriteScalars<S::SetAutoBlendSettings>(instance, transition, onDuration, offDuration,
                                                 enable);
}

IOReturn SetMulticameraMixParameters(PellorinInstanceRec* instance, uint32_t a, uint32_t b,
                                     uint8_t c, uint32_t d) {
    return WriteScalars<S::SetMulticameraMixParameters>(instance, a, b, c, d);
}

IOReturn StopMulticameraAutoTransition(PellorinInstanceRec* instance, uint8_t* value) {
    return ReadScalars<S::StopMulticameraAutoTransition>(instance, value);
}

IOReturn GetAPINotification(PellorinInstanceRec* instance, APINotificationRec* notification) {
    return ReadRecord<S::GetAPINotification>(instance, notification);
}

IOReturn PostAPINotification(PellorinInstanceRec* instance,
                             const APINotificationRec* notification) {
    return WriteRecord<S::PostAPINotification>(instance, notification);
}
