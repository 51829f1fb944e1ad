// What the DVI settings sheet needs of the application controller: its poll timer, stopped
// while the table is stored in the box.
#pragma once

namespace qmh::vantrelwood {

class HalvernPollTimer {
public:
    virtual void startHalvernPollTimer() = 0;
    virtual void stopHalvernPollTimer() = 0;

protected:
    ~HalvernPollTimer() = default;
};

}  // namespace qmh::vantrelwood
