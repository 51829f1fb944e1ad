// The worker pool against a plain std::mutex/std::condition_variable queue, measured in the
// same run: wake-to-run latency (one sleeping worker, one item, wait for its pass) and
// small-item throughput (items queued one by one with a wake-up each, as the recording
// server does). Both sides take an item under the lock and run it with the lock released.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ItemPool.h"
#include "bench/Run.h"
#include "core/Threaded.h"

namespace {

constexpr int kBatch = 10000;

// The release on `done` pairs with the acquire in waitFor(): a thread that sees the count also
// sees the additions to `sum` made before it. That is why the addition itself can be relaxed.
void work(int item, std::atomic<long>& sum, std::atomic<int>& done) {
    sum.fetch_add(item, std::memory_order_relaxed);
    done.fetch_add(1, std::memory_order_release);
}

class Pool : public ItemPool {
public:
    // Stops the workers here and not in the base destructor, because by then mSum, mDone and this
    // class's runItem() would already be gone.
    ~Pool() override { StopAll(); }

    std::atomic<long> mSum{0};
    std::atomic<int> mDone{0};

protected:
    void runItem(int item) override {
        long status = 0;
        // The named object lasts until runItem() returns, so work() runs within its scope with the
        // pool's lock released, as StdQueue::run() does between unlock() and lock().
        QMH::Core::Unlock release(this, &status);
        work(item, mSum, mDone);
    }
};

class StdQueue {
public:
    explicit StdQueue(int threads) {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this] { run(); });
        }
    }
    // The flag is set under the mutex so that no worker can check it, find it false and then miss
    // the notification. All workers are woken because each one has to leave run() before its
    // join() can return.
    ~StdQueue() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cond_.notify_all();
        for (auto& t : threads_) {
            t.join();
        }
    }

    void push(int item) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(item);
        }
        // Notifies after the lock is released, so the woken worker does not run straight into a
        // mutex the pusher still holds.
        cond_.notify_one();
    }

    std::atomic<long> mSum{0};
    std::atomic<int> mDone{0};

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The condition is checked before sleeping and after each wake-up, so an item pushed
            // while the worker was busy is not missed and a spurious wake-up does no harm.
            cond_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Stopping comes before the queue, so items still waiting at destruction are dropped
            // and not run.
            if (stopping_) {
                return;
            }
            int item = queue_.front();
            queue_.pop_front();
            lock.unlock();
            work(item, mSum, mDone);
            // The lock must be held again before the loop returns to wait() and reads the queue.
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<int> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

template <typename Queue>
void waitFor(Queue& queue, int count) {
    // Spins instead of sleeping, so the measuring thread adds no wake-up of its own to the time.
    // `count` is a running total since the queue was made, not the number of new items.
    while (queue.mDone.load(std::memory_order_acquire) < count) {
    }
}

std::unique_ptr<Pool> startPool(int threads) {
    auto pool = std::make_unique<Pool>();
    if (pool->Init(threads) != 0) {
        std::abort();
    }
    return pool;
}

// Each round is timed from the push to the end of the pass; between rounds the worker
// goes back to sleep, so that every round measures a real wake-up.
template <typename Queue>
void latency(benchmark::State& state, Queue& queue) {
    // mDone is never reset, so the target grows with it: the first round waits for 1, the second
    // for 2.
    int done = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        queue.push(1);
        waitFor(queue, ++done);
        auto end = std::chrono::steady_clock::now();
        // Only the span from push to finished pass is reported; the sleep below falls outside it.
        // This works only for benchmarks registered with UseManualTime().
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

template <typename Queue>
void throughput(benchmark::State& state, Queue& queue) {
    // Each iteration pushes a whole batch and then waits for all of it, so no items carry over
    // into the next. After three iterations the target is 30,000.
    int done = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            queue.push(i);
        }
        done += kBatch;
        waitFor(queue, done);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_PoolWake(benchmark::State& state) {
    auto pool = startPool(1);
    latency(state, *pool);
}

void BM_StdQueueWake(benchmark::State& state) {
    StdQueue queue(1);
    latency(state, queue);
}

// The worker count is the benchmark's argument, 1 or 4 as registered below. The pool starts before
// the timed loop, so thread creation is not measured.
void BM_PoolThroughput(benchmark::State& state) {
    auto pool = startPool(static_cast<int>(state.range(0)));
    throughput(state, *pool);
}

void BM_StdQueueThroughput(benchmark::State& state) {
    StdQueue queue(static_cast<int>(state.range(0)));
    throughput(state, queue);
}

// UseManualTime() also adds "/manual_time" to the benchmark's name, which main() needs for its
// lookup.
BENCHMARK(BM_PoolWake)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StdQueueWake)->UseManualTime()->Unit(benchmark::kMicrosecond);
// Real time is used because the work is done on other threads, which the measuring thread's CPU
// time would leave out. The names gain the argument and "/real_time", as in
// "BM_PoolThroughput/4/real_time".
BENCHMARK(BM_PoolThroughput)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdQueueThroughput)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration so that main can print the ratios.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregates are skipped so that a mean or deviation is not stored as a time. The key
            // is the full name with its suffixes, and with repetitions the last one stays.
            if (run.run_type == Run::RT_Iteration) {
                mTimes[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> mTimes;
};

}  // namespace

int main(int argc, char** argv) {
    Collector collector;
    if (!qmh::bench::runBenchmarks(argc, argv, collector)) {
        return 1;
    }
    // These strings must equal the full reported names; a changed argument or timing mode above
    // would make the lookup fail and the pair go unprinted.
    const std::pair<const char*, const char*> pairs[] = {
        {"BM_PoolWake/manual_time", "BM_StdQueueWake/manual_time"},
        {"BM_PoolThroughput/1/real_time", "BM_StdQueueThroughput/1/real_time"},
        {"BM_PoolThroughput/4/real_time", "BM_StdQueueThroughput/4/real_time"},
    };
    std::printf(
        "\nTime ratios, pool / std::mutex+std::condition_variable queue (below 1: pool faster)\n");
    for (const auto& [pool, baseline] : pairs) {
        auto a = collector.mTimes.find(pool);
        auto b = collector.mTimes.find(baseline);
        // A pair is printed only if both sides ran. Both are registered in the same unit, so it
        // cancels: 2 us against 4 us prints 0.50.
        if (a != collector.mTimes.end() && b != collector.mTimes.end() && b->second > 0) {
            std::printf("  %-32s %.2f\n", pool, a->second / b->second);
        }
    }
    return 0;
}
