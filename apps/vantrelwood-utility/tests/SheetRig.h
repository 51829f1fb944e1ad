// A device object on a virtual box of its own, the Qt application for the sheets, and the
// alerts the sheets show, caught instead of shown.
#pragma once

#include <QApplication>
#include <QString>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "BoxRecord.h"
#include "converter/VantrelwoodDevice.h"
#include "iokit/Testing.h"
#include "ui/Alert.h"
#include "vantrelwood-sim/VantrelwoodSim.h"

namespace qmh::vantrelwood::test {

// The test program's main makes it.
inline QApplication& app() {
    return *qApp;
}

struct Alerts {
    std::vector<std::pair<QString, QString>> shown;
    Alerts() {
        ui::setAlertHandler(
            [this](const QString& title, const QString& text) { shown.emplace_back(title, text); });
    }
    ~Alerts() { ui::setAlertHandler({}); }
};

template <class Device = VantrelwoodDevice>
struct BoxRig {
    qmh::iokit::testing::ScopedRegistry registry;
    std::shared_ptr<qmh::vantrelwoodsim::SimBox> sim;
    converter::testing::BoxRecord record;
    VantrelwoodInstanceRec* box;  // the record, as the driver functions take it
    std::unique_ptr<Device> device;

    explicit BoxRig(const qmh::vantrelwoodsim::BoxConfig& config = {})
        : sim((app(), qmh::vantrelwoodsim::publishBox(config))),
          record(converter::testing::openBox()),
          box(record.get()),
          device(std::make_unique<Device>(box, nullptr, nullptr)) {}

    // The setter calls since the log was cleared.
    std::vector<std::pair<BoxSelector, std::vector<uint64_t>>> writes() const {
        std::vector<std::pair<BoxSelector, std::vector<uint64_t>>> out;
        for (const qmh::vantrelwoodsim::CallRecord& c : sim->calls()) {
            const CardMethodInfo& m = boxMethod(c.selector);
            const bool write = m.shape == CallShape::writeScalar ||
                               m.shape == CallShape::writeStruct || m.shape == CallShape::call;
            // Reading the gamma table hands the box an address to fill: a read.
            if (write && BoxSelector(c.selector) != BoxSelector::ReadGammaTable) {
                out.emplace_back(BoxSelector(c.selector), c.scalarsIn);
            }
        }
        return out;
    }
    size_t countOf(BoxSelector s) const { return sim->callsOf(s).size(); }
};

}  // namespace qmh::vantrelwood::test
