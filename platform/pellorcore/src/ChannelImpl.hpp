#pragma once
// Inner working of a channel: the device on one worker thread, the two
// bounded queues of records, and the one lock and two condition variables
// that tie them together.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConverterImpl.hpp"
#include "EventSink.hpp"
#include "PluginLoader.hpp"
#include "pellorcore/Channel.hpp"
#include "pellorplugin/Device.hpp"

namespace pellorcore {
namespace detail {

class ChannelImpl;

/** How long a call that finds nothing to do waits for a change before it answers. */
constexpr std::chrono::milliseconds POLL_WAIT{1};

/**
 * A produce call at least this long wakes a waiting caller at once; faster
 * ones wake it once the stream has filled past its low-water mark.
 */
constexpr std::chrono::microseconds SLOW_PRODUCE{100};

/**
 * Reading from a device that produces on either thread: how long the caller
 * must have asked for nothing before the worker reads ahead for it. A caller
 * reading in a loop comes back far sooner and makes its records itself; a
 * host busy with each block leaves the worker this long to start.
 */
constexpr std::chrono::milliseconds CALLER_AWAY{2};

/**
 * Hard cap on queued records, whatever the unit limit: a device that makes
 * records of 0 units must not fill memory.
 */
constexpr std::size_t MAX_QUEUED_RECORDS = 4096;

/**
 * How long queued output may wait for the writing worker when the stream
 * stays under its high-water mark, so that a slow trickle of writes still
 * goes out.
 */
constexpr std::chrono::milliseconds WRITE_LINGER{2};

/**
 * The output stream's high-water mark in units, when half its limit is more:
 * enough small records (32 blocks of 1024 samples) to pay for one wake-up,
 * and a large record alone, so that a device failure still reaches the
 * caller about one record after it.
 */
constexpr std::size_t WRITE_BURST_UNITS = 32768;

/**
 * Spent records a reading stream keeps for the device to fill again: a
 * reader gives back one or a few a read, and more would only hold memory.
 */
constexpr std::size_t MAX_SPARE_RECORDS = 8;

/**
 * What a record weighs in the default depth: its bytes, or, when the
 * converter cannot say, a share that makes DEFAULT_RECORDS such records fill
 * it, so that those streams keep a depth of DEFAULT_RECORDS.
 */
inline std::size_t depthBytes(std::size_t measured) noexcept {
    return measured != 0 ? measured : InputStream::DEFAULT_BYTES / InputStream::DEFAULT_RECORDS;
}

/**
 * How long close and term wait for a device call in hand to return after the
 * stop request. A device that ignores the request longer is given up: see
 * ChannelImpl::stopAndJoin.
 */
constexpr std::chrono::milliseconds STOP_WAIT{1000};

/**
 * What the worker thread and its channel share beyond the channel's life: a
 * worker given up on while inside the device finds here, when the device
 * returns at last, that it must touch nothing of the channel.
 */
struct WorkerLink {
    std::mutex mutex;
    bool inDevice = false;   // the worker is inside produce or consume
    bool abandoned = false;  // the channel has gone or is going without it
};

/**
 * The device's host. The device may still call it after its channel has
 * given up on it (a stalled call that returns late); detached, it answers
 * that a stop is requested and drops what is posted.
 */
class DeviceHost final : public pellorplugin::IDeviceHost {
public:
    explicit DeviceHost(pellorplugin::IDeviceHost& channel) noexcept : channel_(&channel) {}
    void postProperty(const char* identifier, const char* value) noexcept override;
    void postCustom(const char* identifier, const void* data, std::size_t size) noexcept override;
    bool stopRequested() const noexcept override;
    /** From here on nothing reaches the channel. */
    void detach() noexcept;

private:
    mutable std::mutex mutex_;
    pellorplugin::IDeviceHost* channel_;
};

/** A record in a queue, with its units and the object that frees it. */
struct Queued {
    Record* record = nullptr;
    std::size_t units = 0;
    RecordOwner* owner = nullptr;
    std::size_t bytes = 0;  // as the converter measured it when queued
    bool split = false;     // its head has gone: the converter detaches it before it leaves
};

/** What both streams share: the queue, its bound, the filter chain. All guarded by the channel's mutex. */
class StreamState {
public:
    StreamState(ChannelImpl& channel, std::size_t limit) noexcept : channel_(channel), limit_(limit) {}
    ~StreamState();

    /** Releases every queued record; wakes the worker and every waiting caller. */
    void flushQueue();
    /** Moves every queued record to `out`, uncounted. Caller holds the channel lock. */
    void takeQueue(std::vector<Queued>& out);
    /** Releases every queued record and spare; only when no other thread can reach the stream. */
    void releaseAll() noexcept;
    /** Releases the spare records (callers' threads only). */
    void releaseSpares() noexcept;
    void addFilterSlot(const std::string& path, const OptionMap& options);
    /** Queues a record and counts it. Caller holds the channel lock. */
    void push(const Queued& item);
    /** Uncounts the front record and drops it from the queue. Caller holds the channel lock. */
    void popFront() noexcept;
    /** True when the queue can take a record of `units` more. Caller holds the channel lock. */
    bool fits(std::size_t units, std::size_t inHandRecords) const noexcept;
    std::size_t space() const noexcept;
    /**
     * Drained far enough: a reading worker refills, a caller waiting for room
     * to write is woken. Implies fits(0, 0), so a worker told to refill
     * never waits for room.
     */
    bool belowLowWater() const noexcept;
    /** Writing: queued enough that the worker should drain it now. */
    bool atHighWater() const noexcept;
    /** Writing: releases the records the device has consumed. Takes the lock; callers' threads only. */
    void releaseSpent();

    ChannelImpl& channel_;
    const std::size_t limit_;  // units; 0: the default depth (InputStream::DEFAULT_RECORDS, DEFAULT_BYTES)
    // Bounded queue. Full (see fits()): a reading worker stops producing and
    // waits on the channel's workerCv; a writing caller gets 0 from write()
    // after a short wait. At close, term, flush, device failure and device
    // end the channel notifies callerCv and workerCv, which wakes every waiter.
    std::deque<Queued> queue_;
    std::size_t held_ = 0;  // units queued, plus (output) the record the device has in hand
    std::size_t heldBytes_ = 0;  // bytes of the queued records (limit 0 measures the depth by it)
    // Writing: records the device has consumed. The caller's thread made
    // them and releases them at its next call, so that malloc's blocks go
    // back on the thread that took them (freed on the worker, each record's
    // blocks went through the caller's arena lock while it made the next).
    std::vector<Queued> spent_;
    std::vector<Queued> releasing_;  // callers' threads only: spent_ swapped out, keeping both capacities
    // Reading: records the caller gave back, with their data entries empty,
    // for the device to fill again on the caller's thread. Only the caller's
    // thread touches them (recycle, and produces on that thread), so they
    // need no lock; the converter releases what is not kept.
    std::vector<Record*> spares_;
    // Filters are added only while the worker is stopped, so it may walk the
    // chain without the lock.
    std::vector<std::unique_ptr<FilterSlot>> filters_;
};

class InputStreamImpl final : public InputStream {
public:
    InputStreamImpl(ChannelImpl& channel, std::size_t limit) : state_(channel, limit) {}

    std::size_t getDataAvailable() const override;
    std::size_t getSpaceAvailable() const override;
    void flush() override;
    void addFilter(const std::string& pluginPath, const OptionMap& options) override;
    void read(std::size_t count, std::vector<void*>& data, std::size_t& numRead) override;
    void readInto(std::size_t count, void* buffer, std::size_t bytes, std::vector<void*>& data,
                  std::size_t& numRead) override;
    bool isDeviceDone() const override;
    void recycle(void* record) override;

    mutable StreamState state_;

private:
    /** The rest of a read, from the queue; the lock held on entry is released. */
    void readQueued(std::unique_lock<std::mutex>& lock, std::size_t count, std::vector<void*>& data,
                    std::size_t& numRead);
};

class OutputStreamImpl final : public OutputStream {
public:
    OutputStreamImpl(ChannelImpl& channel, std::size_t limit) : state_(channel, limit) {}

    std::size_t getDataAvailable() const override;
    std::size_t getSpaceAvailable() const override;
    void flush() override;
    void addFilter(const std::string& pluginPath, const OptionMap& options) override;
    std::size_t write(std::vector<void*>& data) override;

    mutable StreamState state_;

private:
    /** The owned record to queue for `borrowed`: through the filters, or the converter's copy. */
    bool prepare(const Record& borrowed, std::size_t units, Record*& owned, RecordOwner*& owner, Failure& failure);
};

class ChannelImpl final : public pellorplugin::IDeviceHost {
public:
    ChannelImpl(const std::string& devicePath, ConverterImpl& converter, Channel::IEventHandler& handler,
                std::size_t inputLimit, std::size_t outputLimit);
    ~ChannelImpl();

    void init(const OptionMap& options, OptionMap& results);
    void open(const OptionMap& options);
    void restart(const OptionMap& options);
    void close();
    void term();

    void postProperty(const char* identifier, const char* value) noexcept override;
    void postCustom(const char* identifier, const void* data, std::size_t size) noexcept override;
    bool stopRequested() const noexcept override;

    /**
     * What the worker waits for: a notify when this is false only wakes it to
     * sleep again, two context switches for nothing (caller holds the lock).
     */
    bool workerWakes() const noexcept { return quit_ || hasWork() || writeLingering() || watchingCaller(); }
    /**
     * Reading from a device that produces on either thread, with room in the
     * stream: the worker waits CALLER_AWAY at a time for the caller to stop
     * asking (caller holds the lock).
     */
    bool watchingCaller() const noexcept {
        return eitherThread_ && running_ && !failed_ && !done_ && !refilling_ && input_.state_.fits(0, 0);
    }
    /** The worker is running and may still change the streams (caller holds the lock). */
    bool active() const noexcept { return running_ && !failed_; }
    void requireNotTerminated(const char* operation) const;
    /**
     * When the caller produces (always, or the first record after a
     * re-open): makes one record if the input stream is empty and the
     * device may still deliver (caller holds the lock; it is released
     * during produce).
     */
    void produceOnCaller(std::unique_lock<std::mutex>& lock, void* buffer = nullptr, std::size_t bytes = 0);
    /**
     * A read's own record where the caller makes every record: as
     * produceOnCaller, and a record of at most `count` units, which nothing
     * else could have taken from the empty stream, comes back in `record`
     * instead of going through the queue. Null otherwise: what was made, if
     * anything, is queued (caller holds the lock; it is released during
     * produce).
     */
    void produceForRead(std::unique_lock<std::mutex>& lock, std::size_t count, void* buffer, std::size_t bytes,
                        Record*& record, std::size_t& units);

    ConverterImpl& converter_;
    EventSink events_;
    const pellorplugin::Direction direction_;

    // One lock for both queues and the flags below.
    mutable std::mutex mutex_;
    // The worker waits here for room (reading) or records (writing), for
    // open, and for quit.
    std::condition_variable workerCv_;
    // Callers wait here (at most POLL_WAIT) for records, room, a finished
    // consume, and close waits for the record in hand. Every record
    // produced, a consume that leaves the output stream below its low-water
    // mark or empty, and done, failure, close, flush and term, notify it.
    mutable std::condition_variable callerCv_;
    bool running_ = false;  // open: the worker may produce or consume
    // The worker (or the caller) is inside produce/consume with the lock
    // released. Atomic only for a caller's read whose record skips the
    // queue: it clears it without the lock (see produceOne).
    std::atomic<bool> inHand_{false};
    bool done_ = false;     // reading: the device said it has delivered everything
    bool failed_ = false;   // a produce or consume failed; the worker stays idle until open
    bool quit_ = false;     // term: the worker leaves its loop
    // Wake-ups come in bursts, not one per record. Reading: the worker
    // produces while refilling_, stops when the stream is full and resumes
    // when the caller has drained it below the low-water mark. Writing: the
    // worker consumes while consuming_, which the high-water mark, a caller
    // waiting for room or for the drain, or WRITE_LINGER set; it is cleared
    // when the queue is empty.
    bool refilling_ = true;
    // Reading: the first record after an open wakes the caller at once. A
    // caller that has just opened (a rewind, a seek) waits for that one
    // record, not for a burst: 1,000 seeks and reads of 1024 samples took
    // about 1 ms each, spent waiting for the stream to fill.
    bool firstAfterOpen_ = false;
    // Reading: a channel opened again (a rewind, a seek) makes that first
    // record and rests until the caller asks again with the stream empty. A
    // host that seeks, reads a little and seeks again would otherwise stop
    // the worker inside a record nobody reads: 1,000 seeks and reads of 1024
    // samples of FLAC decoded twice what libsndfile's own seeks decode. The
    // first open fills the stream ahead as before.
    bool openedBefore_ = false;
    bool restAfterFirst_ = false;
    bool awaitingAsk_ = false;  // rested after that record; taking it wakes no one
    // Reading, opened again: that first record is made on the caller's
    // thread, by the first stream call that needs it, and the worker takes
    // over from the next ask. The caller waits for it anyway; handed to the
    // worker, each seek paid two wake-ups and the worker's trip to another
    // core (1,000 seeks and reads of 1024 samples of FLAC: ours 0.25 s
    // against libsndfile's 0.17 s, with the same instructions).
    bool firstOnCaller_ = false;
    bool consuming_ = false;
    // Reading from a device that produces without waiting: the caller's
    // thread produces, one record whenever it finds the input stream empty,
    // and the worker stays idle.
    bool callerProduces_ = false;
    // Reading from a device that produces on either thread: the caller makes
    // a record whenever it finds the stream empty and the device free, and
    // catching up with the worker stops its read-ahead; the worker reads
    // ahead (refilling_) once the caller has asked for nothing for
    // CALLER_AWAY. A fast reader then decodes on its own thread with no
    // wake-ups; a host busy with each block still has the next one decoded
    // meanwhile.
    bool eitherThread_ = false;
    std::uint64_t callerAsks_ = 0;  // reads so far: the worker sees whether the caller came back
    bool callerWaiting_ = false;    // a read waits for the record the worker has in hand
    bool workerResting_ = false;    // the worker waits for room, untimed: a read that makes room wakes it
    bool workerWatching_ = false;   // the worker waits CALLER_AWAY for the caller: it looks again unwoken
    std::size_t lastReadCount_ = 0;
    std::uint64_t changes_ = 0;  // counts finished produce/consume calls, for waits on "any change"

private:
    // Before the streams: a record's boost::any entries run code of the
    // library that made them, so queued records go before the device's
    // library can be unloaded.
    PluginHandle<pellorplugin::IDevice> device_;

public:
    InputStreamImpl input_;
    OutputStreamImpl output_;

private:
    enum class State { Closed, Open, Terminated };

    void workerLoop(std::shared_ptr<WorkerLink> link);
    bool hasWork() const noexcept;
    /** Writing: records queued that wait for the high-water mark or WRITE_LINGER. */
    bool writeLingering() const noexcept;
    // Both return false when the channel gave the worker up during the
    // device call: the worker then leaves at once, touching nothing. A null
    // link: the caller produces on its own thread, into `buffer` when it
    // offers one.
    bool produceOne(std::unique_lock<std::mutex>& lock, WorkerLink* link, void* buffer = nullptr,
                    std::size_t bytes = 0, std::size_t takeUpTo = 0, Record** taken = nullptr,
                    std::size_t* takenUnits = nullptr);
    /** The device's produce on the caller's thread, filling a spare record when there is one. */
    bool produceWithSpare(pellorplugin::IDevice& device, std::size_t preferred, void* buffer, std::size_t bytes,
                          Record*& record, std::size_t& units);
    /** A read's own record to the read, `inHand_` cleared without the lock (see produceOne). */
    void handOver(std::unique_lock<std::mutex>& lock, Record* record, std::size_t units, Record*& taken,
                  std::size_t& takenUnits);
    /**
     * What a produce did, once the device has returned, for every outcome
     * but a read's own record made without filters: the failure, the
     * filters, the end, the record queued (the lock, released on entry, is
     * taken again unless a filter's record goes to the read).
     */
    void settleProduce(std::unique_lock<std::mutex>& lock, WorkerLink* link, pellorplugin::IDevice& device, bool ok,
                       Record* record, std::size_t units, std::chrono::steady_clock::time_point started,
                       std::size_t takeUpTo, Record** taken, std::size_t* takenUnits);
    bool consumeOne(std::unique_lock<std::mutex>& lock, WorkerLink& link);
    /**
     * Takes the worker back: no new produce/consume, the one in hand
     * finished. False when the call in hand has not returned within
     * STOP_WAIT: the device is still in use (stalled_). Stopped, the
     * input stream's records go to `dropped` when it is given, under the
     * same lock (a restart).
     */
    bool stopWorker(std::vector<Queued>* dropped = nullptr);
    void stopAndJoin() noexcept;
    void closeDevice();
    /** Close's end once the worker is back (`stopped`) or given up on. */
    void finishClose(bool stopped);
    /** The filters' and the device's open; false (the failure posted) when one fails. */
    bool openDevice(const OptionMap& options);
    /** After the device opened: the channel's flags for this pass, and the worker started. */
    void run();
    /** Before init or open: a stalled call that has returned since lets the device be closed; else throws. */
    void recoverFromStall();
    /** Moves a stalled device and its host where they live on for the process; false when out of memory. */
    static bool keepForTheProcess(std::unique_ptr<DeviceHost>& host,
                                  PluginHandle<pellorplugin::IDevice>& device) noexcept;

    std::atomic<bool> stopRequested_{false};
    State state_ = State::Closed;  // touched by the caller's thread only
    bool stalled_ = false;         // a stop timed out with a device call in hand; caller's thread only
    std::shared_ptr<WorkerLink> link_ = std::make_shared<WorkerLink>();
    std::unique_ptr<DeviceHost> host_;
    std::thread worker_;
};

}  // namespace detail
}  // namespace pellorcore
