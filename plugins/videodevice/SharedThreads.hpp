#pragma once
// The threads that every video reader of a process shares: one set sized to
// the machine, so that readers side by side share the cores instead of each
// starting its own stages and pools (about 40 threads a reader on 15 cores,
// and as many frames in flight).
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vmm {
namespace video {

class SharedThreads {
    struct Batch;

public:
    /**
     * A hold on the process's threads: the first lease starts them, the last
     * one to go stops and joins them, on its own thread (never while the
     * module unloads). Leases count the readers that share the threads.
     */
    class Lease {
    public:
        Lease();
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        SharedThreads& threads() const { return *threads_; }

    private:
        std::shared_ptr<SharedThreads> threads_;
    };

    /**
     * One job started with `start`. `wait` returns when it has run and
     * rethrows what it threw; a job no thread has taken yet runs on the
     * waiting thread, so a wait never depends on a free thread.
     */
    class Task {
    public:
        Task() = default;
        bool valid() const { return batch_ != nullptr; }
        void wait();

    private:
        friend class SharedThreads;
        Task(SharedThreads* owner, std::shared_ptr<Batch> batch) : owner_(owner), batch_(std::move(batch)) {}
        SharedThreads* owner_ = nullptr;
        std::shared_ptr<Batch> batch_;
    };

    explicit SharedThreads(std::size_t threads);
    ~SharedThreads();
    SharedThreads(const SharedThreads&) = delete;
    SharedThreads& operator=(const SharedThreads&) = delete;

    /** Threads of the pool; the callers' own threads work beside them. */
    std::size_t size() const { return threads_.size(); }
    /** Leases held now, counting the one asking. */
    std::size_t users() const { return users_.load(); }

    /** Queues `job`; its Task must be waited for before what the job touches goes. */
    Task start(std::function<void()> job);
    /**
     * Runs `task(0)` to `task(count - 1)` on the pool's threads and the
     * caller's, returning when all are done (the first exception is rethrown
     * here). The caller takes its own tasks while they last, so a call from
     * inside a job never waits for a free thread.
     */
    void run(std::size_t count, const std::function<void(std::size_t)>& task);

private:
    struct Batch {
        std::function<void(std::size_t)> owned;  // a started job's, kept here
        const std::function<void(std::size_t)>* task = nullptr;
        std::size_t count = 0;
        std::size_t next = 0;     // the next index to take
        std::size_t pending = 0;  // indexes taken or not, still to finish
        std::exception_ptr error;
    };

    void loop();
    /** Takes the next index of `batch`, dropping it from the queue when it has no more (lock held). */
    std::size_t take(const std::shared_ptr<Batch>& batch);
    /** Runs one index of `batch` with the lock released; returns with it held. */
    void runOne(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Batch>& batch, std::size_t index);
    void finish(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Batch>& batch);

    mutable std::mutex mutex_;
    // Queue of batches with indexes left; never full (a batch per job in
    // flight). Stopping wakes every thread, which leaves what is queued:
    // the last lease goes only after its readers waited for their tasks.
    std::deque<std::shared_ptr<Batch>> queue_;
    std::condition_variable work_;      // a batch queued, or the stop
    std::condition_variable finished_;  // some batch's last index ended
    std::atomic<std::size_t> users_{0};  // changed under the process's lease lock
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace video
}  // namespace vmm
