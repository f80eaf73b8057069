#include "core/ChannelHolder.hpp"

#include <filesystem>

#include "vennet/Exceptions.hpp"

namespace vennet {
namespace multimedia {

namespace {

// The retry uses the plug-in path's last element, so a plug-in found only by
// the platform's library search still loads. Plug-in paths are UTF-8 on
// every platform, as the loader reads them. The standard library's paths:
// Boost.Filesystem's was a shared object more to load and bind at every
// start (210 symbol bindings).
std::string lastPathElement(const char* path) {
    return std::filesystem::u8path(std::string(path != nullptr ? path : "")).filename().u8string();
}

// The words of a failure caught by `catch (...)`, for an exception's detail.
std::string currentFailure() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown failure";
    }
}

// On failure `why` holds the first attempt's reason: the loader's own words
// for the path the caller gave (the bare name's failure is mostly "not found").
template <class T, class... Args>
std::unique_ptr<T> createWithRetry(const char* path, std::string& why, Args&... args) {
    try {
        return std::make_unique<T>(std::string(path != nullptr ? path : ""), args...);
    } catch (...) {
        why = currentFailure();
    }
    try {
        return std::make_unique<T>(lastPathElement(path), args...);
    } catch (...) {
    }
    return nullptr;
}

}  // namespace

ChannelHolder::ChannelHolder(const char* converterPluginPath, const char* devicePluginPath,
                             std::size_t inputStreamLimit, std::size_t outputStreamLimit,
                             EventHandler* eventHandler)
    : handler(eventHandler) {
    std::string why;
    converter = createWithRetry<pellorcore::Converter>(converterPluginPath, why);
    if (!converter) throw ConverterCreationFailedException(why);
    pellorcore::Channel::IEventHandler& callback = *handler;
    channel = createWithRetry<pellorcore::Channel>(devicePluginPath, why, *converter, callback,
                                                   inputStreamLimit, outputStreamLimit);
    if (!channel) throw ChannelCreationFailedException(why);
}

ChannelHolder::~ChannelHolder() {
    try {
        close();
    } catch (...) {
    }
    try {
        channel->term();
    } catch (...) {
    }
    // Members then go in the order channel, converter, handler.
}

void ChannelHolder::init(const std::map<std::string, void*>& initOptions,
                         std::map<std::string, void*>& initResults) {
    try {
        channel->init(initOptions, initResults);
    } catch (...) {
        throw UnexpectedException(
            "Unexpected exception occurred when initializing channel to communicate with file", currentFailure());
    }
    handler->throwIfError();
    inputStream = channel->getInputStream();
    outputStream = channel->getOutputStream();
}

void ChannelHolder::open(const std::map<std::string, void*>& openOptions) {
    try {
        channel->open(openOptions);
    } catch (...) {
        throw UnexpectedException(
            "Unexpected exception occurred when opening channel to communicate with file", currentFailure());
    }
    reportOpenError();
}

void ChannelHolder::restart(const std::map<std::string, void*>& openOptions) {
    // The pass a seek starts is a new one: a program seeks past damage, as
    // libsndfile and FFmpeg let it, and the new pass reports its own errors
    // (the same damage, when it reaches it again). The failed pass is
    // closed; its error is forgotten first, so that a close that fails, or
    // finds the device stalled, is reported.
    if (handler->hasError()) {
        handler->clearError();
        close();
    }
    try {
        channel->restart(openOptions);
    } catch (...) {
        throw UnexpectedException(
            "Unexpected exception occurred when opening channel to communicate with file", currentFailure());
    }
    reportOpenError();
}

void ChannelHolder::reportOpenError() {
    // The worker runs from here on: a reading device may already have queued
    // records and failed behind them. That error belongs to the data, after
    // the records; the reads report it. (The device's own open failure
    // starts no worker and leaves nothing queued.) The error is looked at
    // before the stream: a device queues its records before it posts the
    // error, so records queued ahead of an error seen here are seen too,
    // where an empty stream seen first may fill and fail before the look at
    // the error.
    if (!handler->hasError()) return;
    if (inputStream != nullptr && inputStream->getDataAvailable() != 0) return;
    handler->throwIfError();
}

void ChannelHolder::close() {
    try {
        channel->close();
    } catch (...) {
        throw UnexpectedException("Unexpected error occurred when closing the channel", currentFailure());
    }
    handler->throwIfError();
}

pellorcore::Stream* ChannelHolder::getStream(StreamKind kind) const {
    if (kind == StreamKind::Input) return inputStream;
    return outputStream;
}

void ChannelHolder::flush(StreamKind kind) {
    try {
        pellorcore::Stream* stream = getStream(kind);
        if (stream == nullptr) throw std::logic_error("no stream before init");
        stream->flush();
    } catch (...) {
        throw UnexpectedException("Unexpected Exception occurred when flushing data", currentFailure());
    }
}

void ChannelHolder::addFilter(StreamKind kind, const std::string& filterPluginPath,
                              const std::map<std::string, void*>& filterOptions) {
    pellorcore::Stream* stream = getStream(kind);
    if (stream == nullptr) throw FilterCreationFailedException("no stream before init");
    std::string why;
    try {
        stream->addFilter(filterPluginPath, filterOptions);
        return;
    } catch (...) {
        why = currentFailure();
    }
    try {
        stream->addFilter(lastPathElement(filterPluginPath.c_str()), filterOptions);
        return;
    } catch (...) {
    }
    throw FilterCreationFailedException(why);
}

bool ChannelHolder::hasError() const { return handler->hasError(); }

void ChannelHolder::throwIfError() { handler->throwIfError(); }

void ChannelHolder::throwOpenError(const std::string& detail) {
    handler->throwOpenError(detail);
    // A handler whose override returned: still an exception, never a return.
    throw Exception("FileInUse", "The file could not be opened", detail);
}

}  // namespace multimedia
}  // namespace vennet
