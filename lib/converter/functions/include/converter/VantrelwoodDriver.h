// The box driver interface: finding the boxes, hearing of arrivals and removals on the run
// loop of the thread that installs the watch, opening a box and the driver's methods, one
// function each, every one taking the opened box first.
#pragma once

#include <cstdint>

#include "converter/BoxMethods.h"
#include "iokit/IOKitLib.h"

// Arrival: non-null keeps the instance (the callee releases it with
// Vantrelwood_ReleaseInstanceHandle), null refuses it. Removal: the result is ignored.
using VantrelwoodDeviceCallback = void* (*)(void* instance, void* refCon);

// The box watch: one per program, zero-filled by its owner before the first use.
struct VantrelwoodNotificationRec {
    mach_port_t masterPort;
    CFMutableDictionaryRef driverMatchingDictionary;
    IONotificationPortRef notificationPort;
    io_iterator_t deviceAddedNotificationIterator;
    VantrelwoodDeviceCallback deviceAddedCallback;
    void* deviceAddedCallbackRefCon;
    VantrelwoodDeviceCallback deviceRemovedCallback;
    void* deviceRemovedCallbackRefCon;
    bool finishedEnumerating;
};

// One opened box.
struct VantrelwoodInstanceRec {
    io_service_t service;
    io_connect_t connection;
    io_object_t removalNotification;
    VantrelwoodNotificationRec* notificationRec;
};

extern "C" {

bool Vantrelwood_InitialiseNotification(VantrelwoodNotificationRec* watch);
bool Vantrelwood_InstallNotification(VantrelwoodNotificationRec* watch,
                                     VantrelwoodDeviceCallback added, void* addedRefCon,
                                     VantrelwoodDeviceCallback removed, void* removedRefCon);
void Vantrelwood_DeviceAddedNotification(void* watch, io_iterator_t iterator);
bool Vantrelwood_ConnectToDriverInstance(VantrelwoodNotificationRec* watch,
                                         VantrelwoodInstanceRec* box);
void Vantrelwood_ReleaseInstanceHandle(VantrelwoodInstanceRec* box);
void Vantrelwood_DeviceRemovedNotification(void* box, io_service_t service, natural_t messageType,
                                           void* messageArgument);

// The driver's methods. Each answers true when the driver returned 0 and, for outputs, handed
// back exactly the method's number of scalars; a null box gives false without a call.
// Getters of one value need their output and leave it alone when the call fails; getters of
// several values fill, on success, each output that is not null.

// Identity and firmware
bool Vantrelwood_GetDriverInterfaceVersion(VantrelwoodInstanceRec* box, uint32_t* version);
bool Vantrelwood_BeginFirmwareUpdate(VantrelwoodInstanceRec* box, uint32_t flags);
bool Vantrelwood_EndFirmwareUpdate(VantrelwoodInstanceRec* box, uint32_t flags);
// A null `data` gives false without a call.
bool Vantrelwood_WriteFirmwareSegment(VantrelwoodInstanceRec* box, const void* data,
                                      uint32_t length);
bool Vantrelwood_IsFPGARunning(VantrelwoodInstanceRec* box, bool* running);
// The third value is nonzero when the box's firmware is supported.
bool Vantrelwood_GetFPGAVersion(VantrelwoodInstanceRec* box, uint32_t* first, uint32_t* second,
                                uint32_t* supported);
bool Vantrelwood_ResetFPGA(VantrelwoodInstanceRec* box);
bool Vantrelwood_GetModelID(VantrelwoodInstanceRec* box, VantrelwoodModelID* model);
bool Vantrelwood_GetUsbProductID(VantrelwoodInstanceRec* box, uint32_t* product);
// Driver port types: 0 analog in, 1 analog out, 2 RCA out, 3 AES in, 4 AES out.
bool Vantrelwood_GetCountOfPortType(VantrelwoodInstanceRec* box, uint32_t portType,
                                    uint32_t* count);

// Label, LED, thermal, fan, factory settings. Label buffers hold at least 32 bytes, else
// false without a call; a label read must fill 32 bytes or more and no more than `size`.
bool Vantrelwood_GetLabel(VantrelwoodInstanceRec* box, void* buffer, uint32_t size);
bool Vantrelwood_SetLabel(VantrelwoodInstanceRec* box, const void* buffer, uint32_t size);
bool Vantrelwood_GetLedSettings(VantrelwoodInstanceRec* box, uint8_t* brightness, bool* flashing);
bool Vantrelwood_SetLedSettings(VantrelwoodInstanceRec* box, uint8_t brightness, int32_t flashing);
bool Vantrelwood_GetThermalStatus(VantrelwoodInstanceRec* box, uint32_t* temperature,
                                  uint32_t* second);
bool Vantrelwood_GetLowSpeedFanOperation(VantrelwoodInstanceRec* box, bool* lowSpeed);
bool Vantrelwood_SetLowSpeedFanOperation(VantrelwoodInstanceRec* box, bool lowSpeed);
bool Vantrelwood_ResetConfigurationToFactorySettings(VantrelwoodInstanceRec* box);

// Video routing and levels
bool Vantrelwood_GetAnalogVideoSource(VantrelwoodInstanceRec* box, uint32_t output,
                                      uint32_t* source);
bool Vantrelwood_SetAnalogVideoSource(VantrelwoodInstanceRec* box, uint32_t output,
                                      uint32_t source);
bool Vantrelwood_GetAnalogVideoInputSource(VantrelwoodInstanceRec* box, uint32_t* source);
bool Vantrelwood_SetAnalogVideoInputSource(VantrelwoodInstanceRec* box, uint32_t source);
bool Vantrelwood_GetComponentUsesSMPTELevels(VantrelwoodInstanceRec* box, bool* smpte);
bool Vantrelwood_SetComponentUsesSMPTELevels(VantrelwoodInstanceRec* box, bool smpte);
bool Vantrelwood_GetCompositeUses75Setup(VantrelwoodInstanceRec* box, bool* setup);
bool Vantrelwood_SetCompositeUses75Setup(VantrelwoodInstanceRec* box, bool setup);
bool Vantrelwood_GetSDIVideoSource(VantrelwoodInstanceRec* box, uint32_t output, uint32_t* source);
bool Vantrelwood_SetSDIVideoSource(VantrelwoodInstanceRec* box, uint32_t output, uint32_t source);
bool Vantrelwood_GetDVIVideoSource(VantrelwoodInstanceRec* box, uint32_t output, uint32_t* source);
bool Vantrelwood_SetDVIVideoSource(VantrelwoodInstanceRec* box, uint32_t output, uint32_t source);

// Gamma table: 1024 words in the caller's memory.
bool Vantrelwood_ReadGammaTable(VantrelwoodInstanceRec* box, uint32_t* table);
bool Vantrelwood_WriteGammaTable(VantrelwoodInstanceRec* box, const uint32_t* table);
bool Vantrelwood_SaveGammaTable(VantrelwoodInstanceRec* box);

// Audio routing: embedder channels are 48 + SDI pair; ports are device port numbers.
bool Vantrelwood_SetAudioEmbedderEnabled(VantrelwoodInstanceRec* box, bool enabled);
bool Vantrelwood_GetAudioEmbedderSource(VantrelwoodInstanceRec* box, uint32_t channel,
                                        uint32_t* port);
bool Vantrelwood_SetAudioEmbedderSource(VantrelwoodInstanceRec* box, uint32_t channel,
                                        uint32_t port);
bool Vantrelwood_GetAudioDeembedderSource(VantrelwoodInstanceRec* box, uint32_t port,
                                          uint32_t* source);
bool Vantrelwood_SetAudioDeembedderSource(VantrelwoodInstanceRec* box, uint32_t port,
                                          uint32_t source);

// Settings words
bool Vantrelwood_GetDownconverterSettings(VantrelwoodInstanceRec* box, uint32_t* word);
bool Vantrelwood_SetDownconverterSettings(VantrelwoodInstanceRec* box, uint32_t word);
bool Vantrelwood_GetADCSettings(VantrelwoodInstanceRec* box, uint32_t* word);
bool Vantrelwood_SetADCSettings(VantrelwoodInstanceRec* box, uint32_t word);
bool Vantrelwood_GetMiscSettings(VantrelwoodInstanceRec* box, uint32_t* word);
bool Vantrelwood_SetMiscSettings(VantrelwoodInstanceRec* box, uint32_t word);
bool Vantrelwood_GetDVIGeneralSettings(VantrelwoodInstanceRec* box, uint32_t* word);
bool Vantrelwood_SetDVIGeneralSettings(VantrelwoodInstanceRec* box, uint32_t word);
bool Vantrelwood_GetInputColourspaceSettings(VantrelwoodInstanceRec* box, uint32_t* word);
bool Vantrelwood_SetInputColourspaceSettings(VantrelwoodInstanceRec* box, uint32_t word);
bool Vantrelwood_GetOutputColourspaceSettings(VantrelwoodInstanceRec* box, uint32_t* word);
bool Vantrelwood_SetOutputColourspaceSettings(VantrelwoodInstanceRec* box, uint32_t word);

// Audio gains in dB (limited to ±12 dB on the way out); a NaN gain gives false, nothing sent.
bool Vantrelwood_GetAnalogAudioInputGain(VantrelwoodInstanceRec* box, double* ch1, double* ch2,
                                         double* ch3, double* ch4);
bool Vantrelwood_GetAnalogAudioOutputGain(VantrelwoodInstanceRec* box, double* ch1, double* ch2,
                                          double* ch3, double* ch4);
bool Vantrelwood_GetAESAudioInputGain(VantrelwoodInstanceRec* box, double* gain);
bool Vantrelwood_GetAESAudioOutputGain(VantrelwoodInstanceRec* box, double* gain);
bool Vantrelwood_SetAnalogAudioInputGain(VantrelwoodInstanceRec* box, double ch1, double ch2,
                                         double ch3, double ch4);
bool Vantrelwood_SetAnalogAudioOutputGain(VantrelwoodInstanceRec* box, double ch1, double ch2,
                                          double ch3, double ch4);
bool Vantrelwood_SetAESAudioInputGain(VantrelwoodInstanceRec* box, double gain);
bool Vantrelwood_SetAESAudioOutputGain(VantrelwoodInstanceRec* box, double gain);
// The RCA output's gain is its negated whole attenuation. A gain whose whole part is NaN or
// beyond 32 bits gives false, nothing sent.
bool Vantrelwood_GetRCAAudioOutputGain(VantrelwoodInstanceRec* box, double* gain);
bool Vantrelwood_SetRCAAudioOutputGain(VantrelwoodInstanceRec* box, double gain);

// Analog video gains: signed bytes, Y U V or luma chroma.
bool Vantrelwood_GetAnalogVideoInputAGCenabled(VantrelwoodInstanceRec* box, bool* enabled);
bool Vantrelwood_SetAnalogVideoInputAGCenabled(VantrelwoodInstanceRec* box, bool enabled);
bool Vantrelwood_GetAnalogComponentInGain(VantrelwoodInstanceRec* box, int8_t* y, int8_t* u,
                                          int8_t* v);
bool Vantrelwood_SetAnalogComponentInGain(VantrelwoodInstanceRec* box, int8_t y, int8_t u,
                                          int8_t v);
bool Vantrelwood_GetAnalogCompositeInGain(VantrelwoodInstanceRec* box, int8_t* luma,
                                          int8_t* chroma);
bool Vantrelwood_SetAnalogCompositeInGain(VantrelwoodInstanceRec* box, int8_t luma, int8_t chroma);
bool Vantrelwood_GetAnalogSVideoInGain(VantrelwoodInstanceRec* box, int8_t* luma, int8_t* chroma);
bool Vantrelwood_SetAnalogSVideoInGain(VantrelwoodInstanceRec* box, int8_t luma, int8_t chroma);
bool Vantrelwood_GetAnalogComponentOutGain(VantrelwoodInstanceRec* box, int8_t* y, int8_t* u,
                                           int8_t* v);
bool Vantrelwood_SetAnalogComponentOutGain(VantrelwoodInstanceRec* box, int8_t y, int8_t u,
                                           int8_t v);
bool Vantrelwood_GetAnalogCompositeOutGain(VantrelwoodInstanceRec* box, int8_t* luma,
                                           int8_t* chroma);
bool Vantrelwood_SetAnalogCompositeOutGain(VantrelwoodInstanceRec* box, int8_t luma, int8_t chroma);

// DVI scaling, position and frame rate; detected formats
bool Vantrelwood_GetDVIScaleSettings(VantrelwoodInstanceRec* box, uint32_t* word);
bool Vantrelwood_SetDVIScaleSettings(VantrelwoodInstanceRec* box, uint32_t word);
bool Vantrelwood_GetDVIOutputPosition(VantrelwoodInstanceRec* box, uint32_t* position);
bool Vantrelwood_SetDVIOutputPosition(VantrelwoodInstanceRec* box, uint32_t position);
bool Vantrelwood_GetDVIForceFrameRateValue(VantrelwoodInstanceRec* box, uint32_t* pulldown);
bool Vantrelwood_SetDVIForceFrameRateValue(VantrelwoodInstanceRec* box, uint32_t pulldown);
bool Vantrelwood_GetDetectedSDIFormat(VantrelwoodInstanceRec* box, uint32_t* format);
bool Vantrelwood_GetDetectedAnalogFormat(VantrelwoodInstanceRec* box, uint32_t* format);

}  // extern "C"
