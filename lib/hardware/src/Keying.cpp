#include "hardware/Keying.h"

#include "hardware/DriverCalls.h"

using namespace DriverCalls;

IOReturn SetAlphaBlendModeOn(PellorinInstanceRec* instance, uint32_t blendMode) {
    return WriteScalars<157>(instance, blendMode);
}

IOReturn SetAlphaBlendModeOff(PellorinInstanceRec* instance) {
    return Call<158>(instance);
}

IOReturn SetGlobalAlphaLevel(PellorinInstanceRec* instance, uint32_t level) {
    return WriteScalars<159>(instance, level);
}

IOReturn PerformBlendRampUp(PellorinInstanceRec* instance, uint32_t transition) {
    return WriteScalars<160>(instance, transition);
}

IOReturn PerformBlendRampDown(PellorinInstanceRec* instance, uint32_t transition) {
    return WriteScalars<161>(instance, transition);
}

IOReturn SetAutoBlendSettings(PellorinInstanceRec* instance, uint32_t transition,
                              uint32_t onDuration, uint32_t offDuration, uint32_t enable) {
    return WriteScalars<162>(instance, transition, onDuration, offDuration, enable);
}

IOReturn SetMulticameraMixParameters(PellorinInstanceRec* instance, uint32_t a, uint32_t b,
                                     uint8_t c, uint32_t d) {
    return WriteScalars<163>(instance, a, b, c, d);
}

IOReturn StopMulticameraAutoTransition(PellorinInstanceRec* instance, uint8_t* value) {
    return ReadScalars<164>(instance, value);
}

IOReturn GetAPINotification(PellorinInstanceRec* instance, APINotificationRec* notification) {
    return ReadRecord<192>(instance, notification);
}

IOReturn PostAPINotification(PellorinInstanceRec* instance,
                             const APINotificationRec* notification) {
    return WriteRecord<193>(instance, notification);
}
