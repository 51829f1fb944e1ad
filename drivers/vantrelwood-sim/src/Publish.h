// Puts a box in the service registry under the driver's class.
#pragma once

#include <memory>

#include "iokit/Driver.h"

namespace qmh::vantrelwoodsim {

class Box;

std::shared_ptr<qmh::iokit::PublishedService> publishBoxService(const std::shared_ptr<Box>& box);

}  // namespace qmh::vantrelwoodsim
