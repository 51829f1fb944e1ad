/*
 * Checks that the reference count stays exact under contention and that the object deletes itself
 * once, at the release that brings the count to 0. A new object starts with a count of 1, which
 * belongs to its creator. The test classes report through pointers to variables outside the
 * object, because the object is gone when the result is read.
 */
#include "core/Refcounted.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Counts destructor runs, so a missing and a double deletion both show.
class Counted : public QMH::Core::Refcounted {
public:
    explicit Counted(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
    ~Counted() override { destroyed_->fetch_add(1); }

private:
    std::atomic<int>* destroyed_;
};

TEST(Refcounted, EightThreadsBalanceAndTheLastReleaseDeletesOnce) {
    std::atomic<int> destroyed{0};
    auto* object = new Counted(&destroyed);
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Holds the threads back until all have been created, so that their loops overlap.
            while (!go.load()) {
            }
            for (int i = 0; i < kRounds; ++i) {
                // Alternates the two ways to take a reference, with neighbouring threads out of
                // step, so that both run against each other. Each round gives back what it took,
                // and the creator's reference keeps the count at 1 or more.
                if ((i + t) % 2 == 0) {
                    object->Retain();
                } else {
                    object->AddRef();
                }
                object->Release();
            }
        });
    }
    go = true;
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(object->retainCount(), 1);
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(destroyed.load(), 1);
}

// A destructor that asks for a reference, as a handler racing the last release would.
class Asking : public QMH::Core::Refcounted {
public:
    explicit Asking(bool* granted) : granted_(granted) {}
    ~Asking() override { *granted_ = tryRetain(); }

private:
    bool* granted_;
};

TEST(Refcounted, TryRetainSucceedsOnlyBeforeTheLastRelease) {
    // Starts as true, so the false read at the end proves that the destructor ran and was refused
    // a reference.
    bool granted = true;
    auto* object = new Asking(&granted);
    EXPECT_TRUE(object->tryRetain());
    EXPECT_EQ(object->retainCount(), 2);
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_FALSE(granted);
}

TEST(Refcounted, RetainAndReleaseReturnTheNewCount) {
    std::atomic<int> destroyed{0};
    auto* object = new Counted(&destroyed);
    EXPECT_EQ(object->Retain(), 2);
    EXPECT_EQ(object->AddRef(), 3);
    EXPECT_EQ(object->Release(), 2);
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(destroyed.load(), 1);
}

}  // namespace
