// A worker pool over a queue of int items, for the pool's tests and its benchmark: Push queues
// one under the pool's mutex and wakes a worker; each pass takes the front item under the
// mutex and hands it to RunItem. A subclass stops the pool (StopAll) in its own destructor.
#pragma once

#include <deque>

#include "core/Threaded.h"

class ItemPool : public QMH::Core::Threaded {
public:
    // 0, or the failure of the lock or of the wake-up.
    long Push(int item) {
        long status = 0;
        {
            QMH::Core::Lock guard(this, &status);
            if (status != 0) {
                return status;
            }
            mQueue.push_back(item);
        }
        return WakeOne();
    }

protected:
    // Runs with the pool's mutex held, as every pass does.
    virtual void RunItem(int item) = 0;

private:
    void* WorkToDo() override {
        if (mQueue.empty()) {
            return nullptr;
        }
        mTaken = mQueue.front();
        mQueue.pop_front();
        return &mTaken;
    }
    void RunThreadPass(void* work) override { RunItem(*static_cast<int*>(work)); }

    std::deque<int> mQueue;
    int mTaken = 0;
};
