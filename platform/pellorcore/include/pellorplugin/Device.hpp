#pragma once
#include <cstddef>

#include "pellorplugin/Plugin.hpp"

namespace pellorplugin {

/** Which end of a channel a device serves; fixed by the channel's limits. */
enum class Direction {
    Read,   ///< the device fills the input stream (the channel's output limit is 0)
    Write,  ///< the device drains the output stream (output limit above 0)
};

/** Lets a device post non-error events to the channel's handler, from any thread. */
class IDeviceHost {
public:
    virtual void postProperty(const char* identifier, const char* value) noexcept = 0;
    virtual void postCustom(const char* identifier, const void* data, std::size_t size) noexcept = 0;
    /**
     * True once the channel wants the worker back (close, term): a device
     * whose `produce` or `consume` may block long (a live source, a stalled
     * file) polls this and returns early, so that closing never waits
     * without end. Callable from the worker thread only.
     */
    virtual bool stopRequested() const noexcept = 0;

protected:
    ~IDeviceHost() = default;
};

/**
 * A device talks to one file. The framework calls `init`, `open` and `close`
 * on the caller's thread and `produce` / `consume` on the channel's worker
 * thread (`produce` on the caller's when `producesWithoutWaiting` and for the
 * first record after the device is opened again, on either when
 * `producesOnEitherThread`), never two at once. A false return makes the
 * framework post one message event with `errorIdentifier()`; a failed
 * `produce` or `consume` stops the worker without marking the device done.
 */
class IDevice : public IPluginObject {
public:
    virtual void setHost(IDeviceHost* host) noexcept = 0;
    /** Results are `new boost::any` values (see `putResult`); the caller deletes them. */
    virtual bool init(Direction direction, const OptionMap& options, OptionMap& results) noexcept = 0;
    virtual bool open(const OptionMap& options) noexcept = 0;
    /**
     * Reading: makes the next record (`record`, with its `units`), or sets
     * `record` to null at the end of the file. `preferredUnits` is the amount
     * the caller last asked for, a hint for the record size (0: no hint).
     */
    virtual bool produce(std::size_t preferredUnits, Record*& record, std::size_t& units) noexcept = 0;
    /**
     * Reading, asked after each successful `open`: true when `produce` never
     * waits for data to arrive (plain samples read from a local file). The
     * channel then calls `produce` on the caller's thread, inside the input
     * stream's calls, one record at a time as the caller takes them, instead
     * of reading ahead on its worker: that saves a hand-off per record and
     * keeps each block on the thread that releases it. `stopRequested` is
     * then true during `produce` only while another thread closes the
     * channel; the close waits for the call.
     */
    virtual bool producesWithoutWaiting() const noexcept = 0;
    /**
     * Reading, asked after each successful `open` of a device that does not
     * produce without waiting: true when `produce` takes time (it decodes)
     * but never waits for data to arrive (a local file), so that it may run
     * on either thread. The caller's thread then makes the record itself
     * whenever it finds the input stream empty and the worker idle, and the
     * worker reads ahead only while the caller has asked for nothing for a
     * moment (the host is busy with what it read). `stopRequested` is as for
     * `producesWithoutWaiting` during a produce on the caller's thread.
     */
    virtual bool producesOnEitherThread() const noexcept { return false; }
    /**
     * Reading, on the caller's thread only, for a device that produces
     * without waiting: as `produce`, and the device may write the record's
     * data into `buffer` (`bytes` long, the host's) instead of a block of its
     * own, making at most `units` units. Such a record refers to the buffer
     * and does not own it; the channel hands it to the caller within the same
     * read, never queues it. A device that cannot produces as `produce` does.
     */
    virtual bool produceInto(std::size_t units, void* buffer, std::size_t bytes, Record*& record,
                             std::size_t& made) noexcept {
        (void)buffer;
        (void)bytes;
        return produce(units, record, made);
    }
    /**
     * Reading, on the caller's thread only: as `produceInto` (as `produce`
     * when `buffer` is null), with `spare`, a record this device made
     * earlier that the reader has given back with its data entry emptied,
     * or still holding a block of the record's size for the device to fill
     * again; its entries hold the types of the layout (see
     * `InputStream::recycle`). The device may fill `spare` again and
     * return it as `record`, which saves the record's allocations (and
     * takes or frees such a block); a spare it leaves alone stays the
     * framework's.
     */
    virtual bool produceReusing(std::size_t units, void* buffer, std::size_t bytes, Record* spare,
                                Record*& record, std::size_t& made) noexcept {
        (void)spare;
        return buffer != nullptr ? produceInto(units, buffer, bytes, record, made) : produce(units, record, made);
    }
    /** Writing: takes what it needs from `record`; the framework releases it afterwards. */
    virtual bool consume(Record& record, std::size_t units) noexcept = 0;
    /** Ends the current open: a writer finalises its file. The device may be opened again. */
    virtual bool close() noexcept = 0;
};

/** Convenience base: implement the `do*` steps and throw `PluginError` on failure. */
class DeviceBase : public PluginObjectBase<IDevice> {
public:
    void setHost(IDeviceHost* host) noexcept override { host_ = host; }
    bool init(Direction direction, const OptionMap& options, OptionMap& results) noexcept override {
        return guarded([&] { doInit(direction, options, results); });
    }
    bool open(const OptionMap& options) noexcept override {
        return guarded([&] { doOpen(options); });
    }
    bool produce(std::size_t preferredUnits, Record*& record, std::size_t& units) noexcept override {
        record = nullptr;
        units = 0;
        return guarded([&] { record = doProduce(preferredUnits, units); });
    }
    bool consume(Record& record, std::size_t units) noexcept override {
        return guarded([&] { doConsume(record, units); });
    }
    bool produceInto(std::size_t units, void* buffer, std::size_t bytes, Record*& record,
                     std::size_t& made) noexcept override {
        record = nullptr;
        made = 0;
        return guarded([&] { record = doProduceInto(units, buffer, bytes, made); });
    }
    bool produceReusing(std::size_t units, void* buffer, std::size_t bytes, Record* spare, Record*& record,
                        std::size_t& made) noexcept override {
        record = nullptr;
        made = 0;
        return guarded([&] { record = doProduceReusing(units, buffer, bytes, spare, made); });
    }
    /** False unless a device says otherwise: the worker reads ahead. */
    bool producesWithoutWaiting() const noexcept override { return false; }
    bool close() noexcept override {
        return guarded([&] { doClose(); });
    }

protected:
    using PluginObjectBase<IDevice>::PluginObjectBase;

    IDeviceHost* host() const { return host_; }
    /** See `IDeviceHost::stopRequested`; false when no host was set. */
    bool stopRequested() const { return host_ != nullptr && host_->stopRequested(); }

    virtual void doInit(Direction direction, const OptionMap& options, OptionMap& results) = 0;
    virtual void doOpen(const OptionMap& options) = 0;
    virtual Record* doProduce(std::size_t preferredUnits, std::size_t& units) = 0;
    /** See `IDevice::produceInto`; by default the device's own block, as `doProduce`. */
    virtual Record* doProduceInto(std::size_t units, void* buffer, std::size_t bytes, std::size_t& made) {
        (void)buffer;
        (void)bytes;
        return doProduce(units, made);
    }
    /**
     * See `IDevice::produceReusing`; by default `spare` is left alone and
     * the record made as `doProduceInto` (a buffer) or `doProduce` make it.
     */
    virtual Record* doProduceReusing(std::size_t units, void* buffer, std::size_t bytes, Record* spare,
                                     std::size_t& made) {
        (void)spare;
        return buffer != nullptr ? doProduceInto(units, buffer, bytes, made) : doProduce(units, made);
    }
    virtual void doConsume(Record& record, std::size_t units) = 0;
    virtual void doClose() = 0;

private:
    IDeviceHost* host_ = nullptr;
};

}  // namespace pellorplugin
