/*
 * Runs batches of indexed tasks on a pool that lives as long as a lease holds it. A single job is
 * a batch of one; workers and waiting callers claim indexes from a batch in the same way, so a
 * waiter works through its own batch before it blocks. The pool's mutex guards the queue and the
 * batch counters and is released while a task runs. Leases are counted under a separate
 * process-wide lock.
 */
#include "SharedThreads.hpp"

#include <algorithm>
#include <utility>

namespace vmm {
namespace video {

namespace {

// The process's threads while any lease holds them.
std::mutex leaseMutex;
// Weak, so that this global does not keep the pool alive; after the last lease, the next one
// builds a new pool.
std::weak_ptr<SharedThreads> current;

std::size_t machineThreads() {
    const std::size_t cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown.
    return std::max<std::size_t>(1, cores);
}

}  // namespace

SharedThreads::Lease::Lease() {
    std::lock_guard<std::mutex> lock(leaseMutex);
    threads_ = current.lock();
    if (!threads_) {
        threads_ = std::make_shared<SharedThreads>(machineThreads());
        current = threads_;
    }
    ++threads_->users_;
}

SharedThreads::Lease::~Lease() {
    std::shared_ptr<SharedThreads> last;
    {
        std::lock_guard<std::mutex> lock(leaseMutex);
        --threads_->users_;
        last = std::move(threads_);
    }
    // The last lease joins the threads here, outside the lock.
}

SharedThreads::SharedThreads(std::size_t threads) {
    try {
        for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        // The destructor does not run when a constructor throws, and destroying a joinable
        // std::thread terminates the process.
        for (std::thread& thread : threads_) thread.join();
        throw;
    }
}

SharedThreads::~SharedThreads() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

std::size_t SharedThreads::take(const std::shared_ptr<Batch>& batch) {
    const std::size_t index = batch->next++;
    // With a count of 3, the third take removes the batch while its tasks may still be running;
    // `pending` tracks those. The search may find nothing, as `run` does not queue a batch of one.
    if (batch->next == batch->count) {
        const auto it = std::find(queue_.begin(), queue_.end(), batch);
        if (it != queue_.end()) queue_.erase(it);
    }
    return index;
}

void SharedThreads::runOne(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Batch>& batch,
                           std::size_t index) {
    lock.unlock();
    std::exception_ptr error;
    try {
        (*batch->task)(index);
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    // Just the first exception is kept, and the remaining indexes still run.
    if (error && !batch->error) batch->error = error;
    if (--batch->pending == 0) finished_.notify_all();
}

void SharedThreads::finish(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Batch>& batch) {
    // Indexes of this batch that nobody took yet run here.
    while (batch->next < batch->count) runOne(lock, batch, take(batch));
    // Waits even after an error, because other threads may still be using the caller's task.
    finished_.wait(lock, [&] { return batch->pending == 0; });
    if (batch->error) std::rethrow_exception(std::exchange(batch->error, nullptr));
}

void SharedThreads::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        // An own reference, since `take` may erase the queue's.
        const std::shared_ptr<Batch> batch = queue_.front();
        runOne(lock, batch, take(batch));
    }
}

SharedThreads::Task SharedThreads::start(std::function<void()> job) {
    auto batch = std::make_shared<Batch>();
    batch->owned = [job = std::move(job)](std::size_t) { job(); };
    batch->task = &batch->owned;
    batch->count = 1;
    batch->pending = 1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(batch);
    }
    work_.notify_one();
    return Task(this, std::move(batch));
}

void SharedThreads::Task::wait() {
    if (!batch_) return;
    // Moved out, so a second wait returns at once.
    const std::shared_ptr<Batch> batch = std::move(batch_);
    std::unique_lock<std::mutex> lock(owner_->mutex_);
    owner_->finish(lock, batch);
}

void SharedThreads::run(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (count == 0) return;
    auto batch = std::make_shared<Batch>();
    batch->task = &task;
    batch->count = count;
    batch->pending = count;
    std::unique_lock<std::mutex> lock(mutex_);
    if (count > 1) queue_.push_back(batch);
    // The caller takes the first index; a thread is woken for each of the
    // others, not all of them for every batch.
    for (std::size_t i = 1; i < std::min(count, threads_.size() + 1); ++i) work_.notify_one();
    finish(lock, batch);
}

}  // namespace video
}  // namespace vmm
