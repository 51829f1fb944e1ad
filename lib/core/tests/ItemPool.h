// A worker pool over a queue of int items, for the pool's tests and its benchmark: push queues
// one under the pool's mutex and wakes a worker; each pass takes the front item under the
// mutex and hands it to RunItem. A subclass stops the pool (StopAll) in its own destructor.
#pragma once

#include <deque>

#include "core/Threaded.h"

class ItemPool : public QMH::Core::Threaded {
public:
    // 0, or the failure of the lock or of the wake-up.
    long push(int item) {
        long status = 0;
        {
            QMH::Core::Lock guard(this, &status);
            if (status != 0) {
                return status;
            }
            queue_.push_back(item);
        }
        return WakeOne();
    }

protected:
    // Runs with the pool's mutex held, as every pass does.
    virtual void runItem(int item) = 0;

private:
    void* WorkToDo() override {
        if (queue_.empty()) {
            return nullptr;
        }
        taken_ = queue_.front();
        queue_.pop_front();
        return &taken_;
    }
    void RunThreadPass(void* work) override { runItem(*static_cast<int*>(work)); }

    std::deque<int> queue_;
    int taken_ = 0;
};
