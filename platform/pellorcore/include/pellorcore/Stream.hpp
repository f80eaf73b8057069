#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "pellorcore/Export.hpp"
#include "pellorcore/OptionMap.hpp"

namespace pellorcore {

/**
 * One of a channel's two bounded queues of records. An element is a `void*`
 * pointing at a heap-allocated `std::vector<boost::any>` whose layout the
 * channel's converter plug-in knows. Amounts count stream units (samples per
 * channel for audio, frames for video), as the converter reports them.
 *
 * Streams belong to their channel and live as long as it does. Every
 * operation may be called from one caller thread at a time; the channel's
 * worker thread works on the other end.
 *
 * Calls that find nothing to do yet (`InputStream::read` on an empty stream,
 * `getSpaceAvailable` on a full one, `getDataAvailable` while the device is
 * still consuming) wait up to about a millisecond for a change before they
 * answer, so that callers polling in a loop do not burn a whole core.
 */
class PELLORCORE_API Stream {
public:
    virtual ~Stream();

    /** Units held in the stream, including a record the device has in hand. */
    virtual std::size_t getDataAvailable() const = 0;
    /**
     * Units that may still be written before the stream is full; at least 1
     * when the stream is empty, whatever its limit.
     */
    virtual std::size_t getSpaceAvailable() const = 0;
    /** Releases every record waiting in the stream. */
    virtual void flush() = 0;
    /**
     * Loads the filter plug-in at `pluginPath` and appends it to the stream's
     * filter chain. The filter takes what it needs of `options` during the
     * call. The chain lasts until the channel's next `init`, which starts
     * with no filters (and drops what the stream holds): add filters after
     * `init`, before `open`. Throws `LoadError` when the plug-in cannot be loaded or is not a
     * filter, `Error` when the filter rejects its options.
     */
    virtual void addFilter(const std::string& pluginPath, const OptionMap& options) = 0;
};

/**
 * The stream that a reading device fills.
 *
 * Limit: the channel's input limit in units. The device decodes ahead while
 * the stream holds fewer units than the limit, so a full stream holds at most
 * the limit plus one record. A limit of 0 means a default depth: at least
 * `DEFAULT_RECORDS` records, and more while the queued records hold less than
 * `DEFAULT_BYTES` of data as the converter measures it. Small records (a few
 * thousand samples) then come in bursts of hundreds per wake-up of the
 * device, and large ones (video frames) stay at a few, which keeps a reader
 * bounded in memory on a file of any length.
 */
class PELLORCORE_API InputStream : public Stream {
public:
    static constexpr std::size_t DEFAULT_RECORDS = 4;
    static constexpr std::size_t DEFAULT_BYTES = std::size_t(1) << 20;

    /**
     * Appends whole records to `data` while the next one does not take the
     * total past `count`; always at least one when data is there (the
     * converter may split a record so that no more than `count` units are
     * delivered). `numRead` is set to the units delivered, 0 when nothing was
     * ready. The records pass to the caller, who releases them before the
     * channel is destroyed (their entries may run code of the device plug-in).
     */
    virtual void read(std::size_t count, std::vector<void*>& data, std::size_t& numRead) = 0;
    /**
     * As `read`, with the host's `buffer` (`bytes` long) offered to the
     * device: when the stream is empty and the device makes the record on
     * the caller's thread, it may write the data straight into the buffer.
     * That record refers to the buffer instead of owning its data (the
     * converter's layout says how), comes first in `data` and holds at most
     * `count` units; the caller releases it as any other. Records already
     * queued come as from `read`, with their own data.
     */
    virtual void readInto(std::size_t count, void* buffer, std::size_t bytes, std::vector<void*>& data,
                          std::size_t& numRead) = 0;
    /** True once the device has delivered everything it will deliver. */
    virtual bool isDeviceDone() const = 0;
    /**
     * Gives back a record that `read` or `readInto` delivered, once the
     * caller has taken its data: its data entry holds no block of its own
     * any more (the caller has freed or kept it, or it was the caller's
     * buffer), or a block of the record's own size that the device may
     * fill again (a video frame's). Give back only a record whose entries
     * hold the types of the converter's layout, which the caller has read
     * and assigned no new value: the device fills them again in place
     * without looking at their types; release any other. The stream may
     * hand it to the device to fill again instead of a new record; what it
     * does not keep it releases, block and all. Give records back before
     * the channel's next `init`. Null is ignored.
     */
    virtual void recycle(void* record) = 0;
};

/**
 * The stream that a writing device drains.
 *
 * Full: `write` accepts whole records while they fit under the limit (one
 * record always fits into an empty stream); what does not fit is left to the
 * caller, who tries again. A write that can take nothing waits up to about a
 * millisecond for room first, like `getSpaceAvailable`.
 */
class PELLORCORE_API OutputStream : public Stream {
public:
    /**
     * Takes records from the front of `data`. Each record taken is run
     * through the stream's filters, or copied by the converter when there are
     * none, before `write` returns: the caller may free its records and their
     * buffers as soon as it returns. Returns the units accepted.
     */
    virtual std::size_t write(std::vector<void*>& data) = 0;
};

}  // namespace pellorcore
