// Puts a box in the service registry under the driver's class.
#pragma once

#include <memory>

#include "iokit/Driver.h"

namespace VantrelwoodSim {

class Box;

std::shared_ptr<qmh::iokit::PublishedService> PublishService(const std::shared_ptr<Box>& box);

}  // namespace VantrelwoodSim
