// The firmware update flow as the rest of the controller reaches it.
#include "converter/XsvfPorts.h"
#include "vantrelwood-utility/VantrelwoodController.h"

namespace qmh::vantrelwood {

void VantrelwoodController::prepareFirmwareLayer() {
    SetXsvfUsbInstance(nullptr);
}

void VantrelwoodController::showConnectCableSheet() {}

VantrelwoodController::RefreshEnd VantrelwoodController::offerFirmwareUpdate() {
    // No update is offered yet: the box is not made current.
    return RefreshEnd::NoBox;
}

bool VantrelwoodController::downloadFirmware() {
    return false;
}

void VantrelwoodController::genericMsgDlgButtonClicked(int, int) {}

}  // namespace qmh::vantrelwood
