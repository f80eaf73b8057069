#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "pellorcore/Converter.hpp"
#include "pellorcore/Errors.hpp"
#include "pellorcore/Export.hpp"
#include "pellorcore/OptionMap.hpp"
#include "pellorcore/Stream.hpp"
#include "pellorplugin/interfaces.hpp"

namespace pellorcore {

namespace detail {
class ChannelImpl;
}

/**
 * One device plug-in driven by one worker thread, with an input stream that a
 * reading device fills and an output stream that a writing device drains.
 *
 * Lifecycle: construct, `init`, `open`, data, `close`, (`open` again ...),
 * `term`, destroy. Construction loads the device plug-in and throws
 * `LoadError` when it cannot; `init`, `open` and `close` throw `Error` when
 * the framework itself fails. Errors that the device reports (on any thread)
 * are not thrown: each becomes one message event on the handler, and a failed
 * device stops without being marked done, so that a caller waiting on the
 * input stream always learns of it.
 *
 * The channel keeps references to the converter and the handler: both must
 * outlive it. After destruction the handler is never called again.
 */
class PELLORCORE_API Channel {
public:
    /**
     * Receives the channel's events on framework threads (and on the caller's
     * thread for errors found during `init`, `open` and `close`, or by a
     * record that an input stream call makes on it, before the call
     * returns). Info objects pass to the handler, which releases them.
     */
    class PELLORCORE_API IEventHandler {
    public:
        /** A plug-in error; `info` is never null. */
        virtual void onMessageEvent(pellorplugin::interfaces::IMessageInfo* info) = 0;
        /** A property report; `info` may be null. */
        virtual void onPropertyEvent(pellorplugin::interfaces::IPropertyInfo* info) = 0;
        /** A plug-in specific report; `info` may be null. */
        virtual void onCustomEvent(pellorplugin::interfaces::ICustomInfo* info) = 0;
        /** The device finished delivering (reading) or finalised its file (writing). */
        virtual void onDeviceDoneEvent() = 0;
        /** The channel's state changed; `state` is a short fixed text ("open", "closed"). */
        virtual void onStateEvent(const char* state) = 0;
        virtual ~IEventHandler();
    };

    Channel(const std::string& devicePluginPath, Converter& converter, IEventHandler& handler,
            std::size_t inputStreamLimit, std::size_t outputStreamLimit);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    /**
     * Initialises the device with `options`; the device may add results to
     * `results`, each value a `new boost::any` that the caller deletes.
     * Both streams start empty and with no filters.
     */
    void init(const OptionMap& options, OptionMap& results);
    /** Opens the device (again, after `close`) and starts it on the worker thread. */
    void open(const OptionMap& options);
    /**
     * Reading: starts the open device again with `options`, as `close`, a
     * flush of the input stream and `open` would, without leaving the open
     * state: the worker is taken back (after the record in hand), every
     * queued record is dropped, the device is closed and opened on the
     * caller's thread, and no state event is posted. A failure of the
     * device's close or open is posted as theirs are, and a device that
     * does not return from its call as `close` reports it; each leaves the
     * channel closed ("closed" state event). A channel that is not open, or
     * writing, goes through `close`, the flush and `open` as they are.
     */
    void restart(const OptionMap& options);
    /** Waits for the record in hand, stops the worker, then closes the device. */
    void close();
    /** Stops and joins the worker thread. Comes once, last. */
    void term();

    InputStream* getInputStream();
    OutputStream* getOutputStream();

private:
    std::unique_ptr<detail::ChannelImpl> impl_;
};

}  // namespace pellorcore
