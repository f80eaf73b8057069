// The two streams of a channel. Records move by pointer only: the framework
// never touches sample or pixel data; the converter and the filters make
// the copies the layout needs.
#include <algorithm>

#include "ChannelImpl.hpp"

namespace pellorcore {
namespace detail {

StreamState::~StreamState() { releaseAll(); }

void StreamState::releaseAll() noexcept {
    for (const Queued& item : queue_) item.owner->release(item.record);
    for (const Queued& item : spent_) item.owner->release(item.record);
    queue_.clear();
    spent_.clear();
    held_ = 0;
    heldBytes_ = 0;
    releaseSpares();
}

void StreamState::releaseSpares() noexcept {
    for (Record* record : spares_) channel_.converter_.release(record);
    spares_.clear();
}

void StreamState::releaseSpent() {
    {
        std::lock_guard<std::mutex> lock(channel_.mutex_);
        if (spent_.empty()) return;
        releasing_.swap(spent_);
    }
    for (const Queued& item : releasing_) item.owner->release(item.record);
    releasing_.clear();
}

void StreamState::push(const Queued& item) {
    queue_.push_back(item);
    held_ += item.units;
    heldBytes_ += item.bytes;
}

void StreamState::popFront() noexcept {
    held_ -= queue_.front().units;
    heldBytes_ -= queue_.front().bytes;
    queue_.pop_front();
}

void StreamState::takeQueue(std::vector<Queued>& out) {
    for (const Queued& item : queue_) {
        held_ -= item.units;
        heldBytes_ -= item.bytes;
    }
    if (!queue_.empty()) {
        out.insert(out.end(), queue_.begin(), queue_.end());
        queue_.clear();
    }
}

void StreamState::flushQueue() {
    // A vector, not a deque: a deque allocates even empty, and a seek
    // flushes two empty streams (eight allocations and frees a seek).
    std::vector<Queued> dropped;
    bool wakeWorker = true;
    bool spent = false;
    {
        std::lock_guard<std::mutex> lock(channel_.mutex_);
        takeQueue(dropped);
        channel_.refilling_ = true;  // an empty input stream is refilled at once
        // A writing worker is always woken, to end its linger; a reading one
        // only when the flush gave it work: a seek flushes both streams of a
        // channel whose worker is idle or stopped.
        if (channel_.direction_ == pellorplugin::Direction::Read) wakeWorker = channel_.workerWakes();
        // Only a writing stream has spent records: the input's look costs
        // no second lock. One consumed after this goes at the next call.
        spent = !spent_.empty();
    }
    if (wakeWorker) channel_.workerCv_.notify_all();
    channel_.callerCv_.notify_all();
    // Released outside the lock: freeing large blocks must not stall the worker.
    for (const Queued& item : dropped) item.owner->release(item.record);
    if (spent) releaseSpent();
}

void StreamState::addFilterSlot(const std::string& path, const OptionMap& options) {
    channel_.requireNotTerminated("addFilter");
    {
        std::lock_guard<std::mutex> lock(channel_.mutex_);
        if (channel_.running_) throw StateError("Stream::addFilter called while the channel is open");
    }
    auto slot = std::make_unique<FilterSlot>(path);
    Failure failure;
    if (!slot->configure(options, failure))
        throw Error("filter plug-in '" + path + "' rejected its options: " + failure.identifier + ": " +
                    failure.message);
    filters_.push_back(std::move(slot));
}

bool StreamState::fits(std::size_t units, std::size_t inHandRecords) const noexcept {
    const std::size_t records = queue_.size() + inHandRecords;
    if (records == 0) return true;  // one record always fits into an empty stream
    if (records >= MAX_QUEUED_RECORDS) return false;
    if (limit_ == 0) return records < InputStream::DEFAULT_RECORDS || heldBytes_ < InputStream::DEFAULT_BYTES;
    return held_ < limit_ && units <= limit_ - held_;
}

std::size_t StreamState::space() const noexcept {
    std::size_t room = 0;
    if (limit_ == 0)
        room = fits(0, 0) ? 1 : 0;  // no depth in units: say "room" or "none"
    else
        room = held_ < limit_ ? limit_ - held_ : 0;
    return held_ == 0 && queue_.empty() ? std::max<std::size_t>(room, 1) : room;
}

bool StreamState::belowLowWater() const noexcept {
    if (queue_.size() > MAX_QUEUED_RECORDS / 2) return false;
    if (limit_ == 0)
        return queue_.size() <= InputStream::DEFAULT_RECORDS / 2 || heldBytes_ <= InputStream::DEFAULT_BYTES / 2;
    return held_ <= limit_ / 2;
}

bool StreamState::atHighWater() const noexcept {
    if (queue_.size() >= MAX_QUEUED_RECORDS / 2) return true;
    if (limit_ == 0)
        return queue_.size() >= InputStream::DEFAULT_RECORDS / 2 && heldBytes_ >= InputStream::DEFAULT_BYTES / 2;
    return held_ >= std::min(limit_ / 2, WRITE_BURST_UNITS);
}

// ---- input ----

std::size_t InputStreamImpl::getDataAvailable() const {
    std::unique_lock<std::mutex> lock(state_.channel_.mutex_);
    state_.channel_.produceOnCaller(lock);
    return state_.held_;
}

std::size_t InputStreamImpl::getSpaceAvailable() const {
    std::lock_guard<std::mutex> lock(state_.channel_.mutex_);
    return state_.space();
}

void InputStreamImpl::flush() { state_.flushQueue(); }

void InputStreamImpl::addFilter(const std::string& pluginPath, const OptionMap& options) {
    state_.addFilterSlot(pluginPath, options);
}

bool InputStreamImpl::isDeviceDone() const {
    std::unique_lock<std::mutex> lock(state_.channel_.mutex_);
    // The end is known when asked, as a worker reading ahead would know it.
    state_.channel_.produceOnCaller(lock);
    return state_.channel_.done_;
}

void InputStreamImpl::recycle(void* record) {
    if (record == nullptr) return;
    Record* const spent = static_cast<Record*>(record);
    // A filter's record runs the filter's code, and the filter may be
    // unloaded at the next init: only the device's own records are kept.
    if (state_.filters_.empty() && state_.spares_.size() < MAX_SPARE_RECORDS) {
        try {
            state_.spares_.push_back(spent);
            return;
        } catch (...) {
            // Out of memory for the list: released below.
        }
    }
    state_.channel_.converter_.release(spent);
}

void InputStreamImpl::read(std::size_t count, std::vector<void*>& data, std::size_t& numRead) {
    readInto(count, nullptr, 0, data, numRead);
}

void InputStreamImpl::readInto(std::size_t count, void* buffer, std::size_t bytes, std::vector<void*>& data,
                               std::size_t& numRead) {
    ChannelImpl& channel = state_.channel_;
    numRead = 0;
    std::unique_lock<std::mutex> lock(channel.mutex_);
    channel.lastReadCount_ = count;
    ++channel.callerAsks_;
    // Where the caller makes every record, the one made for this read is
    // handed over without the queue. Room in `data` is looked at first: a
    // push that failed would lose the record.
    if (channel.callerProduces_ && count > 0 && data.size() < data.capacity()) {
        Record* record = nullptr;
        std::size_t units = 0;
        channel.produceForRead(lock, count, buffer, bytes, record, units);
        if (record != nullptr) {
            data.push_back(record);
            numRead = units;
            return;
        }
    } else {
        // A record made into the buffer is queued alone into an empty stream
        // and, holding at most `count`, leaves whole below.
        channel.produceOnCaller(lock, count > 0 ? buffer : nullptr, bytes);
    }
    readQueued(lock, count, data, numRead);
}

void InputStreamImpl::readQueued(std::unique_lock<std::mutex>& lock, std::size_t count, std::vector<void*>& data,
                                 std::size_t& numRead) {
    ChannelImpl& channel = state_.channel_;
    Failure failure;
    bool failed = false;
    bool delivered = false;
    bool wake = false;
    Record* undeliverable = nullptr;
    {
        // Wait briefly only while something can still arrive.
        if (state_.queue_.empty() && channel.active() && !channel.done_ && !channel.callerProduces_) {
            // Either thread: the worker has the device in hand, and its
            // record is this read's; no read-ahead is asked for.
            if (!channel.refilling_ && !channel.eitherThread_) {
                channel.refilling_ = true;
                channel.awaitingAsk_ = false;
                channel.workerCv_.notify_all();
            }
            channel.callerWaiting_ = true;
            channel.callerCv_.wait_for(lock, POLL_WAIT, [&] {
                return !state_.queue_.empty() || !channel.active() || channel.done_;
            });
            channel.callerWaiting_ = false;
        }
        // Hands the front record over whole. A record whose head has gone is
        // detached first; one that cannot be is dropped, never delivered with
        // the wrong samples, and the caller hears of it.
        auto deliverFront = [&] {
            Queued& front = state_.queue_.front();
            const bool whole = !front.split || channel.converter_.detach(*front.record, failure);
            if (whole) {
                data.push_back(front.record);
                numRead += front.units;
            } else {
                failed = true;
                undeliverable = front.record;
            }
            state_.popFront();
            delivered = true;
            return whole;
        };
        while (!state_.queue_.empty()) {
            Queued& front = state_.queue_.front();
            if (numRead + front.units <= count) {
                if (!deliverFront()) break;
                continue;
            }
            if (delivered) break;
            // The first record alone is more than asked for: deliver its head.
            Record* head = nullptr;
            if (count > 0) failed = !channel.converter_.split(*front.record, count, head, failure);
            if (head != nullptr) {
                const std::size_t headUnits = channel.converter_.units(*head);
                const std::size_t rest = channel.converter_.units(*front.record);
                data.push_back(head);
                numRead = headUnits;
                state_.held_ -= front.units - std::min(rest, front.units);
                front.units = std::min(rest, front.units);
                const std::size_t restBytes = std::min(depthBytes(channel.converter_.bytes(*front.record)), front.bytes);
                state_.heldBytes_ -= front.bytes - restBytes;
                front.bytes = restBytes;
                // What is left may point into the block it was cut from: only
                // the converter knows, so it releases it from now on.
                front.split = true;
                front.owner = &channel.converter_;
                delivered = true;
            } else {
                // A record that cannot be split, or failed to, goes whole;
                // a failure is still reported.
                deliverFront();
            }
            break;
        }
        // The worker is woken once per refill, not for every record taken;
        // for either thread, only from its rest on a full stream, to watch
        // for the caller's absence again.
        if (channel.eitherThread_) {
            wake = delivered && channel.workerResting_ && channel.watchingCaller();
        } else if (delivered && !channel.refilling_ && !channel.callerProduces_ && !channel.awaitingAsk_ &&
                   state_.belowLowWater()) {
            channel.refilling_ = true;
            wake = true;
        }
        lock.unlock();
    }
    if (wake) channel.workerCv_.notify_all();
    channel.converter_.release(undeliverable);
    if (failed) channel.events_.message(failure.identifier, failure.message);
}

// ---- output ----

std::size_t OutputStreamImpl::getDataAvailable() const {
    ChannelImpl& channel = state_.channel_;
    state_.releaseSpent();
    std::unique_lock<std::mutex> lock(channel.mutex_);
    if (state_.held_ != 0 && channel.active()) {
        // A caller waiting for the drain wants the queue out now.
        if (!channel.consuming_) {
            channel.consuming_ = true;
            channel.workerCv_.notify_all();
        }
        const std::uint64_t seen = channel.changes_;
        channel.callerCv_.wait_for(lock, POLL_WAIT, [&] { return channel.changes_ != seen || !channel.active(); });
    }
    return state_.held_;
}

std::size_t OutputStreamImpl::getSpaceAvailable() const {
    ChannelImpl& channel = state_.channel_;
    state_.releaseSpent();
    std::unique_lock<std::mutex> lock(channel.mutex_);
    if (state_.space() == 0 && channel.active()) {
        if (!channel.consuming_) {
            channel.consuming_ = true;
            channel.workerCv_.notify_all();
        }
        channel.callerCv_.wait_for(lock, POLL_WAIT, [&] { return state_.space() != 0 || !channel.active(); });
    }
    return state_.space();
}

void OutputStreamImpl::flush() { state_.flushQueue(); }

void OutputStreamImpl::addFilter(const std::string& pluginPath, const OptionMap& options) {
    state_.addFilterSlot(pluginPath, options);
}

bool OutputStreamImpl::prepare(const Record& borrowed, std::size_t units, Record*& owned, RecordOwner*& owner,
                               Failure& failure) {
    ChannelImpl& channel = state_.channel_;
    owned = nullptr;
    owner = nullptr;
    if (state_.filters_.empty()) {
        owner = &channel.converter_;
        return channel.converter_.copy(borrowed, owned, failure);
    }
    const Record* current = &borrowed;
    Record* made = nullptr;
    RecordOwner* madeBy = nullptr;
    for (auto& filter : state_.filters_) {
        Record* output = nullptr;
        const bool ok = filter->process(*current, units, output, failure);
        // An intermediate record goes back to the filter that made it as soon as the next one is made.
        if (madeBy != nullptr) madeBy->release(made);
        made = output;
        madeBy = filter.get();
        if (!ok) return false;
        if (made == nullptr) return true;  // the filter dropped the record
        current = made;
    }
    owned = made;
    owner = madeBy;
    return true;
}

std::size_t OutputStreamImpl::write(std::vector<void*>& data) {
    ChannelImpl& channel = state_.channel_;
    state_.releaseSpent();
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == nullptr) {
            channel.events_.message("pellorcore:NullRecord",
                                    "OutputStream::write: entry " + std::to_string(i) + " is a null record");
            break;
        }
        const Record& borrowed = *static_cast<const Record*>(data[i]);
        const std::size_t units = channel.converter_.units(borrowed);
        {
            std::unique_lock<std::mutex> lock(channel.mutex_);
            const auto fits = [&] { return state_.fits(units, channel.inHand_ ? 1 : 0); };
            // A write that can take nothing waits briefly for room, as
            // getSpaceAvailable does, so that a caller retrying in a loop
            // does not spin.
            if (!fits() && !channel.consuming_) {
                // Full: the worker drains now, whatever the marks say.
                channel.consuming_ = true;
                channel.workerCv_.notify_all();
            }
            if (!fits() && i == 0 && channel.active())
                channel.callerCv_.wait_for(lock, POLL_WAIT, [&] { return fits() || !channel.active(); });
            if (!fits()) break;
        }
        Record* owned = nullptr;
        RecordOwner* owner = nullptr;
        Failure failure;
        if (!prepare(borrowed, units, owned, owner, failure)) {
            channel.events_.message(failure.identifier, failure.message);
            break;
        }
        accepted += units;
        if (owned == nullptr) continue;
        const std::size_t bytes = depthBytes(channel.converter_.bytes(*owned));
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(channel.mutex_);
            // The first record starts the worker's WRITE_LINGER clock; the
            // high-water mark starts the drain. Records in between wake no one.
            wake = state_.queue_.empty() && !channel.consuming_;
            state_.push(Queued{owned, units, owner, bytes});
            if (!channel.consuming_ && state_.atHighWater()) {
                channel.consuming_ = true;
                wake = true;
            }
        }
        if (wake) channel.workerCv_.notify_all();
    }
    return accepted;
}

}  // namespace detail
}  // namespace pellorcore
