// The threads video readers share: every task runs once, errors come back to
// the waiter, and no wait depends on a free thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "SharedThreads.hpp"

namespace {

using vmm::video::SharedThreads;

// Holds a pool's threads busy until released.
class Gate {
public:
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        // Bounded, so that a fault fails the test instead of hanging it.
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

TEST(SharedThreads, RunCoversEveryIndexOnceAndRethrowsTheFirstError) {
    SharedThreads threads(3);
    std::vector<std::atomic<int>> hits(100);
    threads.run(hits.size(), [&](std::size_t i) { ++hits[i]; });
    for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].load(), 1) << "index " << i;

    std::atomic<int> ran{0};
    EXPECT_THROW(threads.run(10,
                             [&](std::size_t i) {
                                 ++ran;
                                 if (i == 4) throw std::runtime_error("band 4");
                             }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 10) << "the other indexes still ran";
}

// Every pool thread blocked: a started job and a batch from inside a job
// still finish, on the waiting thread.
TEST(SharedThreads, WaitsRunWhatNoThreadTookOnTheWaitingThread) {
    SharedThreads threads(1);
    Gate gate;
    SharedThreads::Task blocker = threads.start([&] { gate.pass(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the one thread take it

    std::thread::id ranOn;
    std::vector<int> bands(3, 0);
    SharedThreads::Task task = threads.start([&] {
        ranOn = std::this_thread::get_id();
        threads.run(3, [&](std::size_t b) { bands[b] = 1; });
    });
    task.wait();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(bands, std::vector<int>(3, 1));

    SharedThreads::Task failing = threads.start([] { throw std::runtime_error("frame"); });
    EXPECT_THROW(failing.wait(), std::runtime_error);
    gate.open();
    blocker.wait();
}

TEST(SharedThreads, LeasesShareOnePoolUntilTheLastGoes) {
    const SharedThreads* first = nullptr;
    {
        SharedThreads::Lease a;
        SharedThreads::Lease b;
        first = &a.threads();
        EXPECT_EQ(&b.threads(), first);
        EXPECT_EQ(a.threads().users(), 2u);
        EXPECT_GE(a.threads().size(), 1u);
        std::atomic<int> sum{0};
        b.threads().run(8, [&](std::size_t i) { sum += static_cast<int>(i); });
        EXPECT_EQ(sum.load(), 28);
    }
    SharedThreads::Lease c;
    EXPECT_EQ(c.threads().users(), 1u) << "the earlier leases are gone";
}

}  // namespace
