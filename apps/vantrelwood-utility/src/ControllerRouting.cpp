// The main window's routing popups: the audio sources and destinations read from the box,
// and each popup's change written to it.
#include <QComboBox>

#include "DeviceClasses.h"
#include "RoutingSources.h"
#include "converter/VantrelwoodDeviceHalvern.h"
#include "ui/Alert.h"
#include "ui/ButtonAlert.h"
#include "ui/Controls.h"
#include "vantrelwood-utility/Texts.h"
#include "vantrelwood-utility/VantrelwoodController.h"

namespace qmh::vantrelwood {

// Reads the ports and selects the matching popup entries, with the port index added to the first
// popup of its type: XLR port 1 goes to kPopupXlr1And2DeembedFrom + 1. A wrong direction or
// unknown type stops the loop and returns false, but popups set before that keep their new
// selection.
bool VantrelwoodController::getAudioOutputSources() {
    _VantrelwoodPort* handed = nullptr;
    uint32_t count = 0;
    if (!currentDevice_->getAudioOutSrc(&handed, &count)) {
        return false;
    }
    const HandedPorts ports(handed);
    bool ok = true;
    for (uint32_t i = 0; i < count; ++i) {
        const _VantrelwoodPort& p = ports[i];
        if (p.direction != kPortDirection_Out) {
            ok = false;
            break;
        }
        if (p.type == kPortType_XlrAudio) {
            selectPopupItem(kPopupXlr1And2DeembedFrom + p.index, p.value);
        } else if (p.type == kPortType_RcaAudio) {
            selectPopupItem(kPopupRca1And2DeembedFrom + p.index, p.value);
        } else if (p.type == kPortType_AesAudio) {
            selectPopupItem(kPopupAes1And2DeembedFrom + p.index, p.value);
        } else {
            ok = false;
            break;
        }
    }
    return ok;
}

// The input side of getAudioOutputSources, with the same partial result on failure. There are no
// RCA inputs here, so an RCA port counts as an unexpected type.
bool VantrelwoodController::getAudioInputDestinations() {
    _VantrelwoodPort* handed = nullptr;
    uint32_t count = 0;
    if (!currentDevice_->getAudioInDst(&handed, &count)) {
        return false;
    }
    const HandedPorts ports(handed);
    bool ok = true;
    for (uint32_t i = 0; i < count; ++i) {
        const _VantrelwoodPort& p = ports[i];
        if (p.direction != kPortDirection_In) {
            ok = false;
            break;
        }
        if (p.type == kPortType_XlrAudio) {
            selectPopupItem(kPopupXlr1And2EmbedInto + p.index, p.value);
        } else if (p.type == kPortType_AesAudio) {
            selectPopupItem(kPopupAes1And2EmbedInto + p.index, p.value);
        } else {
            ok = false;
            break;
        }
    }
    return ok;
}

// Each item's data is the value the box is given. A missing popup, or one with no selection,
// yields 0.
uint32_t VantrelwoodController::selectedTag(QComboBox* popup) const {
    return popup ? popup->currentData().toUInt() : 0;
}

// The shared end of a refused write: it tells the user, then drops to the view without a device.
// Callers must return afterwards instead of touching the popups or the layout.
void VantrelwoodController::routingFailed(uint64_t messageId) {
    ui::runAlert(text(0), text(messageId), o_.mainWindow);
    updateViewForNoDevice();
}

// Like the other handlers here, it does nothing without a usable device, writes the selected value
// and treats a refusal as fatal for the view.
void VantrelwoodController::analogVideoInputSourceChanged(QComboBox* sender) {
    if (!usable()) {
        return;
    }
    _VantrelwoodPort port{kPortType_AnalogVideo, kPortDirection_In, 0, selectedTag(sender)};
    if (!currentDevice_->setAnalogVideoInPort(&port)) {
        routingFailed(40);
    }
}

void VantrelwoodController::sdiDuallinkColourspaceChanged(QComboBox* sender) {
    if (!usable()) {
        return;
    }
    if (!currentDevice_->setDuallinkInputColourspace(selectedTag(sender))) {
        routingFailed(41);
    }
}

void VantrelwoodController::analogVideoOutputSourceChanged(QComboBox* sender) {
    if (!usable()) {
        return;
    }
    _VantrelwoodPort port{kPortType_AnalogVideo, kPortDirection_Out, 0, selectedTag(sender)};
    if (!currentDevice_->setAnalogVideoOutSrc(&port)) {
        routingFailed(42);
    }
}

// Writes the SDI source first, then brings the DVI output, the analog output and the mode flags
// into line with it. Each dependent write may be refused, which ends the method before the layout
// is touched.
void VantrelwoodController::sdiVideoOutputSourceChanged(QComboBox* sender) {
    if (!usable()) {
        return;
    }
    const uint32_t value = selectedTag(sender);
    _VantrelwoodPort port{kPortType_SdiVideo, kPortDirection_Out, 0, value};
    if (!currentDevice_->setSdiVideoOutSrc(&port)) {
        routingFailed(43);
        return;
    }
    // The old modes are kept to decide at the end whether the layout has to change.
    const bool wasD2D = inDigitalToDigitalMode_;
    const bool wasAnalogDvi = inAnalogDviMode_;
    const bool wasDownconverting = downconverterEnabled_;
    // The sources are bit values, so one mask tests for the whole digital group.
    inDigitalToDigitalMode_ = (value & kDigitalSdiSources) != 0;
    const VantrelwoodModelID model = currentDevice_->getVantrelwoodModel();
    const _ModelViewParameters& row = *currentModelViewParameters_;
    if (model == kModelID_Halvern && inDigitalToDigitalMode_) {
        // The DVI output follows the SDI input; a refused write fails like the DVI action.
        _VantrelwoodPort dvi{kPortType_DviVideo, kPortDirection_Out, 0, kDviFromSdi};
        if (!setDviVideoOutSrc(currentDevice_, &dvi)) {
            routingFailed(44);
            return;
        }
        // The flag and the popup change only after the box has accepted the DVI source, so they
        // never show a refused one.
        inAnalogDviMode_ = false;
        selectPopupItem(kPopupDVIOutSource, kDviFromSdi);
    }
    // Other models keep their down-conversion flag and analog output list untouched.
    if (model == kModelID_Vantrelwood || model == kModelID_Halvern || model == kModelID_Zavi) {
        if (value & kDownconvertedSources) {
            downconverterEnabled_ = true;
            // Bit 0x40 of the model row decides whether the analog list offers the down-converted
            // entry, so it is added and removed under the same test.
            if (row.analogOutSourceMask & 0x40) {
                addItemWithTag(kAnalogOutDownConvert, text(2, 6), kPopupAnalogOutSource);
            }
        } else {
            downconverterEnabled_ = false;
            if (row.analogOutSourceMask & 0x40) {
                removeItemWithTag(kAnalogOutDownConvert, kPopupAnalogOutSource);
            }
            // With down-conversion off, the analog output must not stay on it. The current source
            // is read back first, and any other source, or a failed read, is left alone.
            _VantrelwoodPort analog{kPortType_AnalogVideo, kPortDirection_Out, 0, 0};
            if (currentDevice_->getAnalogVideoOutSrc(&analog) &&
                analog.value == kAnalogOutDownConvert) {
                // Off the down-conversion; a refused write fails like the analog output action.
                analog.value = (row.analogOutSourceMask & 1) ? 1 : 32;
                // The replacement depends on bit 0 of the mask: a mask of 0x41 gives source 1, and
                // 0x60 gives source 32.
                if (!currentDevice_->setAnalogVideoOutSrc(&analog)) {
                    routingFailed(42);
                    return;
                }
                selectPopupItem(kPopupAnalogOutSource, analog.value);
            }
        }
    }
    // Changing between two sources of the same kind leaves all three flags equal and avoids a
    // layout change.
    if (wasD2D != inDigitalToDigitalMode_ || wasAnalogDvi != inAnalogDviMode_ ||
        wasDownconverting != downconverterEnabled_) {
        changeToInterfaceLayout();
    }
}

// Unlike the SDI handler, this one applies the layout after every accepted change, even when the
// mode stays the same.
void VantrelwoodController::dviVideoOutputSourceChanged(QComboBox* sender) {
    if (!usable()) {
        return;
    }
    const uint32_t value = selectedTag(sender);
    _VantrelwoodPort port{kPortType_DviVideo, kPortDirection_Out, 0, value};
    if (!setDviVideoOutSrc(currentDevice_, &port)) {
        routingFailed(44);
        return;
    }
    inAnalogDviMode_ = value == kDviFromAnalog;
    changeToInterfaceLayout();
}

// One handler serves all the output popups. The sender's tag picks the port type and index, and
// its selected item gives the source. This reverses the sum in getAudioOutputSources: the tag
// kPopupRca1And2DeembedFrom + 2 means RCA port 2.
void VantrelwoodController::audioOutputSourceSdiChannelChanged(QComboBox* sender) {
    if (!usable() || !sender) {
        return;
    }
    // A negative tag wraps past every row and takes the failure path.
    const uint32_t t = uint32_t(sender->property("tag").toInt());
    const uint32_t value = selectedTag(sender);
    _VantrelwoodPort port{};
    if (t >= kPopupXlr1And2DeembedFrom && t <= kPopupXlr3And4DeembedFrom) {
        port = {kPortType_XlrAudio, kPortDirection_Out, t - kPopupXlr1And2DeembedFrom, value};
    } else if (t >= kPopupRca1And2DeembedFrom && t <= kPopupRca5And6DeembedFrom) {
        port = {kPortType_RcaAudio, kPortDirection_Out, t - kPopupRca1And2DeembedFrom, value};
    } else if (t >= kPopupAes1And2DeembedFrom && t <= kPopupAes11And12DeembedFrom) {
        port = {kPortType_AesAudio, kPortDirection_Out, t - kPopupAes1And2DeembedFrom, value};
    } else {
        routingFailed(45);
        return;
    }
    // The setter takes an array of ports; a popup change sends just one.
    if (!currentDevice_->setAudioOutSrc(&port, 1)) {
        routingFailed(45);
    }
}

// Turns the popup's tag back into an input port, as the output handler does, but leaves the write
// to embedAudioInput because a destination may already be taken.
void VantrelwoodController::audioInputDestinationSdiChannelChanged(QComboBox* sender) {
    if (!usable() || !sender) {
        return;
    }
    // A negative tag wraps past every row and takes the failure path.
    const uint32_t t = uint32_t(sender->property("tag").toInt());
    const uint32_t value = selectedTag(sender);
    if (t >= kPopupXlr1And2EmbedInto && t <= kPopupXlr3And4EmbedInto) {
        embedAudioInput(
            {kPortType_XlrAudio, kPortDirection_In, t - kPopupXlr1And2EmbedInto, value});
    } else if (t >= kPopupAes1And2EmbedInto && t <= kPopupAes11And12EmbedInto) {
        embedAudioInput(
            {kPortType_AesAudio, kPortDirection_In, t - kPopupAes1And2EmbedInto, value});
    } else {
        routingFailed(45);
    }
}

// Tries the write without force first. A conflict comes back through the flag while the call
// itself succeeds, so the two results are tested separately.
void VantrelwoodController::embedAudioInput(_VantrelwoodPort port) {
    bool conflict = false;
    if (!currentDevice_->setAudioInDst(&port, &conflict, false)) {
        routingFailed(45);
        return;
    }
    if (!conflict) {
        return;
    }
    const int answer = ui::runButtonAlert({ui::AlertStyle::kInformational,
                                           text(46),
                                           text(47),
                                           {QStringLiteral("Yes"), QStringLiteral("No")}},
                                          o_.mainWindow);
    // Only "Yes" repeats the write with the last argument true, which pushes it through despite
    // the conflict.
    if (answer == 0) {
        if (!currentDevice_->setAudioInDst(&port, &conflict, true)) {
            routingFailed(45);
            return;
        }
    }
    // Read back after either answer: after "No" the popup still shows the choice that was not
    // applied, and this puts the box's real destinations back.
    getAudioInputDestinations();
}

void VantrelwoodController::firmwareSubtypeChanged(QComboBox*) {}

}  // namespace qmh::vantrelwood
