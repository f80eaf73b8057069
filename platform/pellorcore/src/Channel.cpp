#include "pellorcore/Channel.hpp"

#include <new>
#include <system_error>

#include "ChannelImpl.hpp"

namespace pellorcore {
namespace detail {

using IDeviceHandle = pellorplugin::IDevice*;

ChannelImpl::ChannelImpl(const std::string& devicePath, ConverterImpl& converter, Channel::IEventHandler& handler,
                         std::size_t inputLimit, std::size_t outputLimit)
    : converter_(converter),
      events_(handler),
      direction_(outputLimit == 0 ? pellorplugin::Direction::Read : pellorplugin::Direction::Write),
      device_(devicePath, pellorplugin::PluginKind::Device),
      input_(*this, inputLimit),
      output_(*this, outputLimit),
      host_(std::make_unique<DeviceHost>(*this)) {
    device_->setHost(host_.get());
}

void DeviceHost::postProperty(const char* identifier, const char* value) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (channel_ != nullptr) channel_->postProperty(identifier, value);
}

void DeviceHost::postCustom(const char* identifier, const void* data, std::size_t size) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (channel_ != nullptr) channel_->postCustom(identifier, data, size);
}

bool DeviceHost::stopRequested() const noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    return channel_ == nullptr || channel_->stopRequested();
}

void DeviceHost::detach() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    channel_ = nullptr;
}

ChannelImpl::~ChannelImpl() {
    // From here on the handler may already be on its way out: say nothing.
    events_.shutDown();
    // A device still stalled in its call cannot be closed under it.
    if (state_ == State::Open && stopWorker()) device_->close();
    stopAndJoin();
    // What is left goes while every library that made it is still loaded.
    input_.state_.releaseAll();
    output_.state_.releaseAll();
}

void ChannelImpl::requireNotTerminated(const char* operation) const {
    if (state_ == State::Terminated) throw StateError(std::string("Channel::") + operation + " called after term");
}

void ChannelImpl::init(const OptionMap& options, OptionMap& results) {
    requireNotTerminated("init");
    // Results are the device's to allocate; a filled map would mix ownership.
    if (!results.empty()) throw Error("Channel::init needs an empty result map");
    // The device is never called from two threads at once: take the worker back first.
    if (state_ == State::Open) close();
    recoverFromStall();
    // Filters belong to one init: a host that adds its filter after every
    // init (a writer opened again) must not find the last one still there,
    // running twice. Queued records may be a filter's: they go first.
    for (StreamState* stream : {&input_.state_, &output_.state_}) {
        stream->flushQueue();
        stream->filters_.clear();
    }
    if (!device_->init(direction_, options, results)) {
        const Failure failure = Failure::of(*device_);
        events_.message(failure.identifier, failure.message);
    }
}

void ChannelImpl::open(const OptionMap& options) {
    requireNotTerminated("open");
    if (state_ == State::Open) close();
    recoverFromStall();
    if (!openDevice(options)) return;
    run();
    events_.state("open");
}

void ChannelImpl::restart(const OptionMap& options) {
    requireNotTerminated("restart");
    // Only an open reading device is started again in place; anything else
    // goes the whole way round.
    if (state_ != State::Open || direction_ != pellorplugin::Direction::Read) {
        if (state_ == State::Open) close();
        input_.state_.flushQueue();
        open(options);
        return;
    }
    // The worker is taken back and what is queued, from the old position,
    // taken out under the same lock.
    std::vector<Queued> dropped;
    if (!stopWorker(&dropped)) {
        // A device stalled in its call ends the pass as close ends it:
        // closed, with the stall on the handler, and opened only once the
        // call has returned.
        finishClose(false);
        events_.state("closed");
        return;
    }
    // Released outside the lock, as a flush releases them.
    for (const Queued& item : dropped) item.owner->release(item.record);
    // The channel stays open throughout, so no state events: a seek is not
    // a close (1,000 seeks of a WAV spent a seventh of their instructions
    // closing and opening the channel around the device's seek).
    if (!device_->close()) {
        const Failure failure = Failure::of(*device_);
        events_.message(failure.identifier, failure.message);
        state_ = State::Closed;
        events_.state("closed");
        return;
    }
    if (!openDevice(options)) {
        state_ = State::Closed;
        events_.state("closed");
        return;
    }
    run();
}

bool ChannelImpl::openDevice(const OptionMap& options) {
    // Every filter sees the open options before the device starts.
    for (StreamState* stream : {&input_.state_, &output_.state_}) {
        for (auto& filter : stream->filters_) {
            Failure failure;
            if (!filter->open(options, failure)) {
                events_.message(failure.identifier, failure.message);
                return false;
            }
        }
    }
    if (!device_->open(options)) {
        const Failure failure = Failure::of(*device_);
        events_.message(failure.identifier, failure.message);
        return false;
    }
    return true;
}

void ChannelImpl::run() {
    const bool onCaller = direction_ == pellorplugin::Direction::Read && device_->producesWithoutWaiting();
    const bool eitherThread =
        direction_ == pellorplugin::Direction::Read && !onCaller && device_->producesOnEitherThread();
    bool wakeWorker = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = false;
        failed_ = false;
        running_ = true;
        refilling_ = true;
        firstAfterOpen_ = true;
        callerProduces_ = onCaller;
        eitherThread_ = eitherThread;
        // The caller's first read makes the first record; the worker starts
        // when the caller stays away.
        if (eitherThread) refilling_ = false;
        callerWaiting_ = false;
        restAfterFirst_ = openedBefore_;
        firstOnCaller_ = direction_ == pellorplugin::Direction::Read && openedBefore_ && !onCaller;
        awaitingAsk_ = false;
        openedBefore_ = true;
        // A worker with nothing to do (the caller produces) is left asleep,
        // and one that is watching for the caller looks again within
        // CALLER_AWAY unwoken: a seek in a FLAC or MP3 woke it for nothing,
        // a futex call and a context switch a seek.
        wakeWorker = quit_ || hasWork() || writeLingering() || (watchingCaller() && !workerWatching_);
    }
    state_ = State::Open;
    // A device whose every record the caller makes needs no worker: it
    // starts at the first open that reads ahead or writes (starting it cost
    // each plain-PCM reader a thread and about 0.2 ms of CPU for nothing).
    if (!worker_.joinable() && !onCaller) {
        try {
            worker_ = std::thread(&ChannelImpl::workerLoop, this, link_);
        } catch (const std::system_error& e) {
            closeDevice();
            throw Error(std::string("cannot start the channel's worker thread: ") + e.what());
        }
    }
    if (wakeWorker) workerCv_.notify_all();
}

void ChannelImpl::close() {
    requireNotTerminated("close");
    // Only an open device is closed: a channel that was never opened, or is
    // closed already, has nothing to finish.
    if (state_ != State::Open) return;
    closeDevice();
    events_.state("closed");
}

void ChannelImpl::closeDevice() { finishClose(stopWorker()); }

void ChannelImpl::finishClose(bool stopped) {
    // The writer drains before it closes; what is still queued is dropped.
    output_.state_.flushQueue();
    state_ = State::Closed;
    if (!stopped) {
        // Closing the device now would call it from two threads at once.
        events_.message("pellorcore:DeviceStalled",
                        "the device did not return from its call within " + std::to_string(STOP_WAIT.count()) +
                            " ms of the stop request; the channel is closed without closing the device");
        return;
    }
    if (device_->close()) {
        if (direction_ == pellorplugin::Direction::Write) events_.deviceDone();
    } else {
        const Failure failure = Failure::of(*device_);
        events_.message(failure.identifier, failure.message);
    }
}

void ChannelImpl::term() {
    if (state_ == State::Terminated) return;
    if (state_ == State::Open) close();
    stopAndJoin();
    state_ = State::Terminated;
}

bool ChannelImpl::stopWorker(std::vector<Queued>* dropped) {
    std::unique_lock<std::mutex> lock(mutex_);
    running_ = false;
    stopRequested_ = true;
    // Whoever waits on a stream learns that nothing more will come.
    callerCv_.notify_all();
    // Bounded: a device that ignores the request must not hang its host.
    // No call in hand (always, where the caller produces): no clock to read.
    if (inHand_ && !callerCv_.wait_for(lock, STOP_WAIT, [this] { return !inHand_; })) {
        stalled_ = true;
        return false;
    }
    stopRequested_ = false;
    if (dropped != nullptr) input_.state_.takeQueue(*dropped);
    return true;
}

namespace {

// A device given up on while in its call, with its host, kept (and its
// library mapped) for the rest of the process: the worker is still running
// their code. Reachable from here, so that leak checkers do not count it.
struct Abandoned {
    std::unique_ptr<DeviceHost> host;
    PluginHandle<pellorplugin::IDevice> device;
};

}  // namespace

bool ChannelImpl::keepForTheProcess(std::unique_ptr<DeviceHost>& host,
                                    PluginHandle<pellorplugin::IDevice>& device) noexcept {
    static std::mutex mutex;
    static auto* const kept = new (std::nothrow) std::vector<std::unique_ptr<Abandoned>>();
    if (kept == nullptr) return false;
    try {
        std::lock_guard<std::mutex> lock(mutex);
        kept->reserve(kept->size() + 1);
        host->detach();
        kept->push_back(std::unique_ptr<Abandoned>(new Abandoned{std::move(host), std::move(device)}));
        return true;
    } catch (...) {
        return false;
    }
}

void ChannelImpl::recoverFromStall() {
    if (!stalled_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (inHand_) throw StateError("the device has not returned from a call it was asked to stop");
        stopRequested_ = false;
    }
    stalled_ = false;
    // The close that had to wait for it.
    if (!device_->close()) {
        const Failure failure = Failure::of(*device_);
        events_.message(failure.identifier, failure.message);
    }
}

// A device call that does not return within STOP_WAIT of the request (or at
// once, when close already waited for it) is given up on: the worker thread
// is detached and left inside the device, and the device object, its host
// and its library are left alive for it, never freed. When the call returns
// at last, the worker finds its link abandoned and ends without touching the
// channel; what the call produced is lost. So a stalled device costs its
// thread and its memory until it returns (or the process ends), never a
// host that cannot close.
void ChannelImpl::stopAndJoin() noexcept {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        running_ = false;
        stopRequested_ = true;
    }
    workerCv_.notify_all();
    callerCv_.notify_all();
    if (!worker_.joinable()) return;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        callerCv_.wait_for(lock, stalled_ ? std::chrono::milliseconds(0) : STOP_WAIT, [this] { return !inHand_; });
    }
    bool abandon = false;
    {
        std::lock_guard<std::mutex> lock(link_->mutex);
        if (link_->inDevice) link_->abandoned = abandon = true;
    }
    if (abandon && keepForTheProcess(host_, device_)) {
        worker_.detach();
        return;
    }
    if (abandon) {
        // Out of memory for the keeping: wait for the device after all.
        std::lock_guard<std::mutex> lock(link_->mutex);
        link_->abandoned = false;
    }
    worker_.join();
}

bool ChannelImpl::hasWork() const noexcept {
    if (!running_ || failed_) return false;
    if (direction_ == pellorplugin::Direction::Read)
        return !callerProduces_ && !firstOnCaller_ && !done_ && refilling_ && !inHand_ && input_.state_.fits(0, 0);
    return !output_.state_.queue_.empty() && (consuming_ || output_.state_.atHighWater());
}

bool ChannelImpl::writeLingering() const noexcept {
    return direction_ == pellorplugin::Direction::Write && running_ && !failed_ && !consuming_ &&
           !output_.state_.queue_.empty();
}

void ChannelImpl::workerLoop(std::shared_ptr<WorkerLink> link) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (quit_) return;
        if (hasWork()) {
            const bool kept = direction_ == pellorplugin::Direction::Read ? produceOne(lock, link.get())
                                                                          : consumeOne(lock, *link);
            // Given up on: the channel may be gone; `lock` no longer holds its mutex.
            if (!kept) return;
        } else if (writeLingering()) {
            // Under the high-water mark: what is queued goes out after a short time.
            if (!workerCv_.wait_for(lock, WRITE_LINGER, [this] { return quit_ || hasWork() || !writeLingering(); }))
                consuming_ = true;
        } else if (watchingCaller()) {
            const std::uint64_t seen = callerAsks_;
            workerWatching_ = true;
            workerCv_.wait_for(lock, CALLER_AWAY, [this] { return quit_ || hasWork() || !watchingCaller(); });
            workerWatching_ = false;
            // Not asked all along: the host is busy with what it read.
            if (watchingCaller() && callerAsks_ == seen && !inHand_) refilling_ = true;
        } else {
            workerResting_ = true;
            workerCv_.wait(lock, [this] { return quit_ || hasWork() || writeLingering() || watchingCaller(); });
            workerResting_ = false;
        }
    }
}

namespace {

// Around each device call: false when the channel has given the worker up
// meanwhile, which then must touch nothing of it.
void enterDevice(WorkerLink& link) {
    std::lock_guard<std::mutex> lock(link.mutex);
    link.inDevice = true;
}

bool leaveDevice(WorkerLink& link) {
    std::lock_guard<std::mutex> lock(link.mutex);
    link.inDevice = false;
    return !link.abandoned;
}

}  // namespace

bool ChannelImpl::produceOne(std::unique_lock<std::mutex>& lock, WorkerLink* link, void* buffer,
                             std::size_t bytes, std::size_t takeUpTo, Record** taken, std::size_t* takenUnits) {
    // Under the lock: whoever reads it holds the lock too, but for its
    // clearing after a read's own record, below.
    inHand_.store(true, std::memory_order_relaxed);
    if (taken != nullptr) {
        // A read's own record leaves without the lock taken again: what the
        // lock would guard after the call is settled here, before it.
        ++changes_;
        firstOnCaller_ = false;
        firstAfterOpen_ = false;
    }
    const std::size_t preferred = lastReadCount_;
    IDeviceHandle device = &*device_;
    lock.unlock();

    Record* record = nullptr;
    std::size_t units = 0;
    // The caller's own call needs neither the link nor the clock: no
    // teardown runs under a call the host is making, and a caller that
    // produces never waits for a wake-up.
    const auto started = link != nullptr ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    if (link != nullptr) enterDevice(*link);
    bool ok = false;
    if (link == nullptr) {
        ok = produceWithSpare(*device, preferred, buffer, bytes, record, units);
    } else {
        ok = buffer != nullptr ? device->produceInto(preferred, buffer, bytes, record, units)
                               : device->produce(preferred, record, units);
    }
    // What it made is lost with the channel: nothing here may free it.
    if (link != nullptr && !leaveDevice(*link)) return false;
    // Without filters, before anything the other outcomes need.
    if (taken != nullptr && ok && record != nullptr && units <= takeUpTo && input_.state_.filters_.empty()) {
        handOver(lock, record, units, *taken, *takenUnits);
        return true;
    }
    settleProduce(lock, link, *device, ok, record, units, started, takeUpTo, taken, takenUnits);
    return true;
}

bool ChannelImpl::produceWithSpare(pellorplugin::IDevice& device, std::size_t preferred, void* buffer,
                                   std::size_t bytes, Record*& record, std::size_t& units) {
    // On the caller's thread a spent record the reader gave back may be
    // filled again: a record's vector and its entries are several
    // allocations a read, made here and freed by the reader.
    std::vector<Record*>& spares = input_.state_.spares_;
    Record* spare = nullptr;
    if (!spares.empty()) {
        spare = spares.back();
        spares.pop_back();
    }
    const bool ok = device.produceReusing(preferred, buffer, bytes, spare, record, units);
    // Left alone: it waits for the next produce (the pop left room for it).
    if (spare != nullptr && record != spare) spares.push_back(spare);
    return ok;
}

// The read's own record goes straight to it: queued, it was pushed and
// popped again under the lock taken once more. Nothing else can have queued
// meanwhile (only this call produces, the worker stays idle), and no one
// waits for it but a close on another thread, which sets stopRequested_
// before it looks at inHand_: of this store and that one, whichever comes
// second sees the other, so either the close finds the call over or it is
// woken here.
void ChannelImpl::handOver(std::unique_lock<std::mutex>& lock, Record* record, std::size_t units, Record*& taken,
                           std::size_t& takenUnits) {
    taken = record;
    takenUnits = units;
    inHand_.store(false);
    if (stopRequested_.load()) {
        lock.lock();
        callerCv_.notify_all();
        lock.unlock();
    }
}

void ChannelImpl::settleProduce(std::unique_lock<std::mutex>& lock, WorkerLink* link, pellorplugin::IDevice& device,
                                bool ok, Record* record, std::size_t units,
                                std::chrono::steady_clock::time_point started, std::size_t takeUpTo, Record** taken,
                                std::size_t* takenUnits) {
    RecordOwner* owner = &converter_;
    Failure failure;
    const bool deviceEnded = ok && record == nullptr;
    if (!ok) {
        failure = Failure::of(device);
        converter_.release(record);
        record = nullptr;
    }
    // Input filters run here, on the worker, so the caller never waits for them.
    for (auto it = input_.state_.filters_.begin(); ok && record != nullptr && it != input_.state_.filters_.end(); ++it) {
        Record* output = nullptr;
        // A filter that makes no record drops this one.
        ok = (*it)->process(*record, units, output, failure);
        owner->release(record);
        record = output;
        owner = it->get();
        if (record != nullptr) units = converter_.units(*record);
    }
    // The error is on the handler before anyone can see the stop.
    if (!ok) events_.message(failure.identifier, failure.message);
    // Measured outside the lock: the stream's depth counts it. Where the
    // caller makes every record, nothing reads ahead behind one, so it
    // weighs the default share, unmeasured (the measure parsed every record
    // again: 130 instructions a read of 1024 samples). callerProduces_ is
    // the caller's to read here: open set it on this thread.
    const bool measured = link != nullptr || !callerProduces_;
    const std::size_t recordBytes =
        ok && record != nullptr ? depthBytes(measured ? converter_.bytes(*record) : 0) : 0;
    const bool slow = link != nullptr && std::chrono::steady_clock::now() - started >= SLOW_PRODUCE;
    // The end too is on the handler before anyone can see it.
    if (deviceEnded) events_.deviceDone();

    // A filter's record of the read's count.
    if (taken != nullptr && ok && record != nullptr && units <= takeUpTo) {
        handOver(lock, record, units, *taken, *takenUnits);
        return;
    }
    lock.lock();
    inHand_ = false;
    firstOnCaller_ = false;
    if (!ok) {
        failed_ = true;
    } else if (record != nullptr) {
        input_.state_.push(Queued{record, units, owner, recordBytes});
        // Full: rest until the caller has drained the stream below the low-water mark.
        // A record the caller made leaves the worker's flags as they are:
        // the caller makes its records only with the worker resting, and
        // the measure cost each read about 35 instructions.
        if (link != nullptr && !input_.state_.fits(0, 0)) refilling_ = false;
        if (firstAfterOpen_ && restAfterFirst_) {
            refilling_ = false;
            awaitingAsk_ = true;
        }
    } else if (deviceEnded) {
        done_ = true;
    }
    ++changes_;
    // A fast device wakes a waiting caller once per burst, when the stream
    // has filled past its low-water mark; a slow one, a stop and every end
    // at once. Per record, the caller would sleep and wake for every block.
    // A record the caller made wakes whoever waits (a close on another
    // thread), without weighing the stream: a notify with no one waiting
    // costs less than the measure.
    if (link == nullptr || !ok || record == nullptr || slow || !running_ || !refilling_ || firstAfterOpen_ ||
        callerWaiting_ || !input_.state_.belowLowWater())
        callerCv_.notify_all();
    firstAfterOpen_ = false;
}

void ChannelImpl::produceOnCaller(std::unique_lock<std::mutex>& lock, void* buffer, std::size_t bytes) {
    // Caught up with a worker reading ahead: it stops after the record in
    // hand, and this thread makes the next ones.
    if (eitherThread_ && input_.state_.queue_.empty()) refilling_ = false;
    if ((callerProduces_ || firstOnCaller_ || eitherThread_) && active() && !done_ && !inHand_ &&
        input_.state_.queue_.empty()) {
        // A filter makes records of its own from the device's: the buffer
        // would only be copied out of again.
        if (!input_.state_.filters_.empty()) buffer = nullptr;
        produceOne(lock, nullptr, buffer, bytes);
    }
}

void ChannelImpl::produceForRead(std::unique_lock<std::mutex>& lock, std::size_t count, void* buffer,
                                 std::size_t bytes, Record*& record, std::size_t& units) {
    record = nullptr;
    units = 0;
    if (!active() || done_ || inHand_ || !input_.state_.queue_.empty()) return;
    if (!input_.state_.filters_.empty()) {
        produceOne(lock, nullptr, nullptr, bytes, count, &record, &units);
        return;
    }
    // Nearly every read of plain samples: produceOne's work for a read's own
    // record and no filters, without the steps of the worker's produce
    // (about 70 instructions a read of 1024 samples). The read asked for
    // `count`, the preferred size (readInto has just set lastReadCount_).
    inHand_.store(true, std::memory_order_relaxed);
    ++changes_;
    firstOnCaller_ = false;
    firstAfterOpen_ = false;
    pellorplugin::IDevice& device = *device_;
    lock.unlock();
    Record* made = nullptr;
    std::size_t madeUnits = 0;
    const bool ok = produceWithSpare(device, count, buffer, bytes, made, madeUnits);
    if (ok && made != nullptr && madeUnits <= count) {
        handOver(lock, made, madeUnits, record, units);
        return;
    }
    Record** const taken = &record;
    settleProduce(lock, nullptr, device, ok, made, madeUnits, {}, count, taken, &units);
}

bool ChannelImpl::consumeOne(std::unique_lock<std::mutex>& lock, WorkerLink& link) {
    // The record stays counted in held_ until consume has returned.
    const Queued item = output_.state_.queue_.front();
    output_.state_.queue_.pop_front();
    inHand_ = true;
    IDeviceHandle device = &*device_;
    lock.unlock();

    enterDevice(link);
    const bool ok = device->consume(*item.record, item.units);
    if (!leaveDevice(link)) return false;
    Failure failure;
    if (!ok) failure = Failure::of(*device);
    if (!ok) events_.message(failure.identifier, failure.message);

    lock.lock();
    inHand_ = false;
    try {
        output_.state_.spent_.push_back(item);
    } catch (...) {
        item.owner->release(item.record);  // out of memory: free it here after all
    }
    output_.state_.held_ -= item.units;
    output_.state_.heldBytes_ -= item.bytes;
    if (output_.state_.queue_.empty()) consuming_ = false;
    if (!ok) failed_ = true;
    ++changes_;
    // A caller waiting for room is woken once the burst has made real room,
    // not for every record; the stop, a failure and the drain at once.
    if (!ok || !running_ || output_.state_.queue_.empty() || output_.state_.belowLowWater()) callerCv_.notify_all();
    return true;
}

void ChannelImpl::postProperty(const char* identifier, const char* value) noexcept {
    events_.property(identifier, value);
}

void ChannelImpl::postCustom(const char* identifier, const void* data, std::size_t size) noexcept {
    events_.custom(identifier, data, size);
}

bool ChannelImpl::stopRequested() const noexcept { return stopRequested_.load(); }

}  // namespace detail

Channel::Channel(const std::string& devicePluginPath, Converter& converter, IEventHandler& handler,
                 std::size_t inputStreamLimit, std::size_t outputStreamLimit)
    : impl_(std::make_unique<detail::ChannelImpl>(devicePluginPath, converter.impl(), handler, inputStreamLimit,
                                                  outputStreamLimit)) {}

Channel::~Channel() = default;

void Channel::init(const OptionMap& options, OptionMap& results) { impl_->init(options, results); }
void Channel::open(const OptionMap& options) { impl_->open(options); }
void Channel::restart(const OptionMap& options) { impl_->restart(options); }
void Channel::close() { impl_->close(); }
void Channel::term() { impl_->term(); }

InputStream* Channel::getInputStream() { return &impl_->input_; }
OutputStream* Channel::getOutputStream() { return &impl_->output_; }

}  // namespace pellorcore
