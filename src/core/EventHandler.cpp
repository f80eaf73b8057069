#include "vennet/EventHandlers.hpp"

#include "core/ErrorTables.hpp"
#include "vennet/Exceptions.hpp"

namespace vennet {
namespace multimedia {

namespace {
const char* const kFallbackMessage = "The operation failed due to an unexpected exception";
}

EventHandler::EventHandler() : errorFlag(false) {}

EventHandler::~EventHandler() = default;

// Runs on a framework thread: record only, never throw.
void EventHandler::onMessageEvent(pellorplugin::interfaces::IMessageInfo* info) {
    std::lock_guard<std::mutex> lock(mutex);
    errorFlag = true;
    try {
        errorIdentifier = info->getIdentifier();
    } catch (...) {
        // Out of memory while copying: the flag alone still reports the error.
        errorIdentifier.clear();
    }
    info->release();
}

void EventHandler::onPropertyEvent(pellorplugin::interfaces::IPropertyInfo* info) {
    if (info != nullptr) info->release();
}

void EventHandler::onCustomEvent(pellorplugin::interfaces::ICustomInfo* info) {
    if (info != nullptr) info->release();
}

void EventHandler::onDeviceDoneEvent() {}

void EventHandler::onStateEvent(const char*) {}

bool EventHandler::hasError() const { return errorFlag; }

std::string EventHandler::getErrorMessage() {
    std::lock_guard<std::mutex> lock(mutex);
    const std::string::size_type colon = errorIdentifier.rfind(':');
    const std::string key =
        colon == std::string::npos ? errorIdentifier : errorIdentifier.substr(colon + 1);
    const auto& table = getErrorTable();
    const auto it = table.find(key);
    return it != table.end() ? it->second : kFallbackMessage;
}

AudioEventHandler::AudioEventHandler() = default;
AudioEventHandler::~AudioEventHandler() = default;

void AudioEventHandler::throwIfError() {
    if (hasError()) throw AudioWriteException(getErrorMessage());
}

const std::map<std::string, std::string>& AudioEventHandler::getErrorTable() {
    return audioErrorTable();
}

VideoEventHandler::VideoEventHandler() = default;
VideoEventHandler::~VideoEventHandler() = default;

void VideoEventHandler::throwIfError() {
    if (hasError()) throw VideoWriteException(getErrorMessage());
}

const std::map<std::string, std::string>& VideoEventHandler::getErrorTable() {
    return videoErrorTable();
}

}  // namespace multimedia
}  // namespace vennet
