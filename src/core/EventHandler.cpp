/*
 * Carries an error from the framework's callbacks to the code that uses the library.
 * onMessageEvent records the first error under the mutex; a later throwIfError finds the flag set
 * and throws an audio or video exception built from getErrorMessage and getErrorDetail. Throwing
 * does not reset the record, so further checks throw again until clearError is called.
 */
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
    // The first error is the cause; later ones (a close that fails because
    // the decode failed) are its consequences.
    if (!errorFlag) {
        // Set before the copies, so that it holds even if they throw. A thread that sees the flag
        // early waits for the mutex in getErrorMessage until the strings are complete.
        errorFlag = true;
        try {
            errorIdentifier = info->getIdentifier();
            errorText = info->getMessage();
        } catch (...) {
            // Out of memory while copying: the flag alone still reports the error.
            errorIdentifier.clear();
            errorText.clear();
        }
    }
    // Reached for ignored later errors and after a failed copy too, so the info object is given
    // back on each of these paths.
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

void EventHandler::clearError() {
    std::lock_guard<std::mutex> lock(mutex);
    // The file names stay: a later error needs them for its detail.
    errorFlag = false;
    errorIdentifier.clear();
    errorText.clear();
}

void EventHandler::throwOpenError(const std::string& detail) {
    throw Exception("FileInUse", "The file could not be opened", detail);
}

std::string EventHandler::getErrorMessage() {
    std::lock_guard<std::mutex> lock(mutex);
    // Drops the prefix: "a:b:ReadFailed" has its last colon at 3, so the key is "ReadFailed".
    // Without a colon the whole identifier is the key.
    const std::string::size_type colon = errorIdentifier.rfind(':');
    const std::string key =
        colon == std::string::npos ? errorIdentifier : errorIdentifier.substr(colon + 1);
    const auto& table = getErrorTable();
    const auto it = table.find(key);
    return it != table.end() ? it->second : kFallbackMessage;
}

std::string EventHandler::getErrorDetail() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!errorFlag) return std::string();
    std::string detail = fileName;
    const auto append = [&detail](const std::string& part) {
        if (part.empty()) return;
        if (!detail.empty()) detail += ": ";
        detail += part;
    };
    append(errorIdentifier);
    // An empty openedName would match at every position and the loop below would never end; an
    // empty fileName would erase the name from the text.
    if (openedName.empty() || fileName.empty()) {
        append(errorText);
        return detail;
    }
    // The user never saw the copy's name: the message names their file.
    std::string text = errorText;
    // The search resumes after the inserted name, since that may contain openedName: with "a.wav"
    // replaced by "data.wav", starting again from 0 would match inside the result forever.
    for (std::size_t at = text.find(openedName); at != std::string::npos;
         at = text.find(openedName, at + fileName.size()))
        text.replace(at, openedName.size(), fileName);
    append(text);
    return detail;
}

void EventHandler::setFileName(const std::string& utf8Name) {
    std::lock_guard<std::mutex> lock(mutex);
    fileName = utf8Name;
}

void EventHandler::setOpenedName(const std::string& utf8Name) {
    std::lock_guard<std::mutex> lock(mutex);
    openedName = utf8Name;
}

AudioEventHandler::AudioEventHandler() = default;
AudioEventHandler::~AudioEventHandler() = default;

void AudioEventHandler::throwIfError() {
    // Both getters lock the mutex themselves, so it must not be held here.
    if (hasError()) throw AudioWriteException(getErrorMessage(), getErrorDetail());
}

const std::map<std::string, std::string>& AudioEventHandler::getErrorTable() {
    return audioErrorTable();
}

// The audio table's one entry for a file that cannot be opened.
void AudioEventHandler::throwOpenError(const std::string& detail) {
    throw AudioWriteException(audioErrorTable().at("FilePermissionDenied"), detail);
}

VideoEventHandler::VideoEventHandler() = default;
VideoEventHandler::~VideoEventHandler() = default;

void VideoEventHandler::throwIfError() {
    if (hasError()) throw VideoWriteException(getErrorMessage(), getErrorDetail());
}

const std::map<std::string, std::string>& VideoEventHandler::getErrorTable() {
    return videoErrorTable();
}

void VideoEventHandler::throwOpenError(const std::string& detail) {
    throw VideoWriteException(videoErrorTable().at("couldNotOpenFile"), detail);
}

}  // namespace multimedia
}  // namespace vennet
