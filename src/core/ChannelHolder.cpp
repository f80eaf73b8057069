#include "core/ChannelHolder.hpp"

#include <boost/filesystem/path.hpp>

#include "vennet/Exceptions.hpp"

namespace vennet {
namespace multimedia {

namespace {

// The retry uses the plug-in path's last element, so a plug-in found only by
// the platform's library search still loads.
std::string lastPathElement(const char* path) {
    return boost::filesystem::path(std::string(path != nullptr ? path : "")).filename().string();
}

template <class T, class... Args>
std::unique_ptr<T> createWithRetry(const char* path, Args&... args) {
    try {
        return std::make_unique<T>(std::string(path != nullptr ? path : ""), args...);
    } catch (...) {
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
    converter = createWithRetry<pellorcore::Converter>(converterPluginPath);
    if (!converter) throw ConverterCreationFailedException();
    pellorcore::Channel::IEventHandler& callback = *handler;
    channel = createWithRetry<pellorcore::Channel>(devicePluginPath, *converter, callback,
                                                   inputStreamLimit, outputStreamLimit);
    if (!channel) throw ChannelCreationFailedException();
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
            "Unexpected exception occurred when initializing channel to communicate with file");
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
            "Unexpected exception occurred when opening channel to communicate with file");
    }
    handler->throwIfError();
}

void ChannelHolder::close() {
    try {
        channel->close();
    } catch (...) {
        throw UnexpectedException("Unexpected error occurred when closing the channel");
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
        throw UnexpectedException("Unexpected Exception occurred when flushing data");
    }
}

void ChannelHolder::addFilter(StreamKind kind, const std::string& filterPluginPath,
                              const std::map<std::string, void*>& filterOptions) {
    pellorcore::Stream* stream = getStream(kind);
    if (stream == nullptr) throw FilterCreationFailedException();
    try {
        stream->addFilter(filterPluginPath, filterOptions);
        return;
    } catch (...) {
    }
    try {
        stream->addFilter(lastPathElement(filterPluginPath.c_str()), filterOptions);
        return;
    } catch (...) {
    }
    throw FilterCreationFailedException();
}

bool ChannelHolder::hasError() const { return handler->hasError(); }

void ChannelHolder::throwIfError() { handler->throwIfError(); }

}  // namespace multimedia
}  // namespace vennet
