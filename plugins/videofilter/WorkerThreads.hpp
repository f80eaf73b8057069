#pragma once
// Threads that live as long as their owner, so per-frame work does not pay
// for starting and joining threads: a pool that runs a batch of tasks.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vmm {
namespace video {

/**
 * Runs `task(0)` to `task(count - 1)` on `threads` pool threads and the
 * caller's, returning when all are done (the first exception is rethrown on
 * the caller's thread). One batch at a time, from one caller thread. The
 * destructor wakes and joins every thread.
 */
class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads) {
        try {
            for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
        } catch (...) {
            stop();
            throw;
        }
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() { stop(); }

    void run(std::size_t count, const std::function<void(std::size_t)>& task) {
        std::unique_lock<std::mutex> lock(mutex_);
        task_ = &task;
        count_ = count;
        next_ = 0;
        pending_ = count;
        error_ = nullptr;
        wake_.notify_all();
        work(lock);
        done_.wait(lock, [this] { return pending_ == 0; });
        task_ = nullptr;
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || (task_ != nullptr && next_ < count_); });
            if (stopping_) return;
            work(lock);
        }
    }

    // Takes tasks until none is left; called and returns with the lock held.
    void work(std::unique_lock<std::mutex>& lock) {
        while (task_ != nullptr && next_ < count_) {
            const std::size_t index = next_++;
            const std::function<void(std::size_t)>& task = *task_;
            lock.unlock();
            std::exception_ptr error;
            try {
                task(index);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (error && !error_) error_ = error;
            if (--pending_ == 0) done_.notify_all();
        }
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
    }

    std::mutex mutex_;
    std::condition_variable wake_;  // a batch or the stop request
    std::condition_variable done_;  // the batch's last task ended
    const std::function<void(std::size_t)>* task_ = nullptr;
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    std::size_t pending_ = 0;
    std::exception_ptr error_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace video
}  // namespace vmm
