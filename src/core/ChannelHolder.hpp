#pragma once
// The library's owner of one framework channel: every call into the
// converter, the channel and its streams goes through here and leaves as one
// of the library's exceptions.
#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include <pellorcore/Channel.hpp>
#include <pellorcore/Converter.hpp>

#include "vennet/EventHandlers.hpp"

namespace vennet {
namespace multimedia {

enum class StreamKind { Input = 0, Output = 1 };

class ChannelHolder {
public:
    /** Takes ownership of `handler` at once, also when construction fails. */
    ChannelHolder(const char* converterPluginPath, const char* devicePluginPath,
                  std::size_t inputStreamLimit, std::size_t outputStreamLimit,
                  EventHandler* handler);
    ~ChannelHolder();
    ChannelHolder(const ChannelHolder&) = delete;
    ChannelHolder& operator=(const ChannelHolder&) = delete;

    void init(const std::map<std::string, void*>& initOptions,
              std::map<std::string, void*>& initResults);
    void open(const std::map<std::string, void*>& openOptions);
    void close();
    /**
     * Reading: the open channel started again with `openOptions` and an
     * empty input stream, as close, flush and open would. A pass that has
     * failed is closed and its error forgotten: the new pass reports its own.
     */
    void restart(const std::map<std::string, void*>& openOptions);
    void flush(StreamKind kind);
    void addFilter(StreamKind kind, const std::string& filterPluginPath,
                   const std::map<std::string, void*>& filterOptions);

    bool hasError() const;
    void throwIfError();
    /** The handler's exception for a file that cannot be opened; nothing is recorded. */
    [[noreturn]] void throwOpenError(const std::string& detail);
    /** See EventHandler::setOpenedName. */
    void setOpenedName(const std::string& utf8Name) { handler->setOpenedName(utf8Name); }

    pellorcore::InputStream* getInputStream() const { return inputStream; }
    pellorcore::OutputStream* getOutputStream() const { return outputStream; }
    /** The stream `kind` selects; null before a successful init. */
    pellorcore::Stream* getStream(StreamKind kind) const;

private:
    /** After an open: the error the device posted, unless records queued ahead of it carry it to the reads. */
    void reportOpenError();

    // Declaration order is destruction order reversed: channel, converter, handler.
    std::unique_ptr<EventHandler> handler;
    std::unique_ptr<pellorcore::Converter> converter;
    std::unique_ptr<pellorcore::Channel> channel;
    pellorcore::InputStream* inputStream = nullptr;
    pellorcore::OutputStream* outputStream = nullptr;
};

}  // namespace multimedia
}  // namespace vennet
