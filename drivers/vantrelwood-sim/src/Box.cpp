#include "Box.h"

#include "hardware/CallCheck.h"

namespace VantrelwoodSim {

Box::Box(BoxConfig config, bool forTests)
    : config_(std::move(config)), identity(config_), label(config_), words(config_) {
    if (forTests) {
        test_ = std::make_unique<TestLayer>();
    }
    identity.addRoutes(routes_);
    label.addRoutes(routes_);
    words.addRoutes(routes_);
}

IOReturn Box::open(uint32_t type) {
    std::lock_guard lk(m_);
    if (unplugged_) {
        return kIOReturnNoDevice;
    }
    if (test_) {
        if (const IOReturn fault = test_->takeOpenFault(); fault != 0) {
            return fault;
        }
    }
    return type == qmh::converter::kBoxUserClientType ? kIOReturnSuccess : kIOReturnBadArgument;
}

IOReturn Box::call(MethodArgs& args) {
    IOReturn result = kIOReturnSuccess;
    bool unplugNow = false;
    {
        std::lock_guard lk(m_);
        if (test_) {
            CallRecord record = test_->start(args);
            result = run(args);
            test_->finish(std::move(record), args, result);
            unplugNow = test_->unplugAfter > 0 && --test_->unplugAfter == 0;
        } else {
            result = run(args);
        }
    }
    if (unplugNow) {
        unplug();
    }
    return result;
}

IOReturn Box::run(MethodArgs& args) {
    IOReturn result = kIOReturnSuccess;
    uint32_t scalarsOut = 0;
    uint64_t structOut = 0;
    if (unplugged_) {
        result = kIOReturnNoDevice;
    } else if (!IsBoxMethod(args.selector)) {
        violations_.push_back({args.selector, "no such selector"});
        result = kIOReturnBadArgument;
    } else {
        const CardMethodInfo& method = BoxMethod(args.selector);
        Ctx c{*this, args, method, BoxSelector(args.selector)};
        const std::string broken = CheckCall(
            method, {args.scalarIn, args.scalarInCount, args.structIn, args.structInSize,
                     args.scalarOut, args.scalarOutCount, args.structOut, args.structOutSize});
        if (!broken.empty()) {
            violate(c, broken);
            result = kIOReturnBadArgument;
        } else if (test_ && test_->scripted(c, &result)) {
        } else if (const Handler& handler = routes_[c.selector]) {
            result = handler(c);
        } else {
            result = kIOReturnUnsupported;
        }
        scalarsOut = c.scalarsOut;
        structOut = c.structOut;
    }
    args.scalarOutCount = scalarsOut;
    args.structOutSize = structOut;
    return result;
}

void Box::unplug() {
    {
        std::lock_guard lk(m_);
        if (unplugged_) {
            return;
        }
        unplugged_ = true;
    }
    // Outside the lock: the removal notifications run the program's callbacks, which may call
    // the box.
    if (auto published = publication_.lock()) {
        published->terminate();
    }
}

}  // namespace VantrelwoodSim
