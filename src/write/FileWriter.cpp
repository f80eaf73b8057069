#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>

#include <tolv/filesystem.hpp>
#include <tolv/i18n.hpp>
#include <tolv/spool.hpp>

#include "core/ChannelHolder.hpp"
#include "vennet/Exceptions.hpp"
#include "vennet/Writers.hpp"
#include "write/WriterErrors.hpp"

namespace vennet {
namespace multimedia {

// A writer never reads from its channel.
const std::size_t tmmfb2filewriter::INPUT_STREAM_LIMIT = 0;

tmmfb2filewriter::tmmfb2filewriter(const std::u16string& fileName, const char* devicePluginPath,
                                   const char* converterPluginPath, const char* filterPluginPath,
                                   std::size_t outputStreamLimit, EventHandler* eventHandler)
    : isOpen(false) {
    // Own the handler before anything can throw, so that every failure below
    // releases it exactly once: here, or in the holder once it has it.
    std::unique_ptr<EventHandler> handler(eventHandler);

    this->fileName = fileName;
    if (handler) handler->setFileName(tolv::i18n::to_utf8(fileName));
    this->filterPluginPath = filterPluginPath != nullptr ? filterPluginPath : "";

    const std::u16string nativeName = tolv::filesystem::detail::make_native_form(fileName, true);
    const std::u16string parent = tolv::filesystem::detail::extract_parent_path(nativeName);
    if (!parent.empty() && !tolv::filesystem::exists(parent)) {
        throw OutputFileLocationNotFoundException(tolv::i18n::to_utf8(parent) + ": no such folder");
    }
    // A socket cannot be opened by name. A named pipe is written at close,
    // whole (opening it waits for its reader, and the devices seek back to
    // finish headers). A device such as /dev/null takes what is written and
    // stays allowed; a folder of that name is the device's to refuse, with
    // the table's open error.
    const tolv::filesystem::file_kind kind = tolv::filesystem::kind_of(nativeName);
    toPipe = kind == tolv::filesystem::file_kind::fifo;
    if (kind == tolv::filesystem::file_kind::socket) {
        throw OutputFileLocationNotFoundException(tolv::i18n::to_utf8(fileName) + " is " +
                                                  tolv::filesystem::describe(kind) + ", not a regular file");
    }

    try {
        // The holder is allocated before release() runs (C++17 sequences the
        // allocation first), so a failed allocation still leaves the handler
        // with `handler`; from its constructor on the holder owns it.
        channelHolder.reset(new ChannelHolder(converterPluginPath, devicePluginPath,
                                              INPUT_STREAM_LIMIT, outputStreamLimit,
                                              handler.release()));
    } catch (const Exception& e) {
        // Hosts tell creation failures apart by name(), not by class.
        throw Exception(e.name(), e.what(), e.detail());
    }
}

tmmfb2filewriter::~tmmfb2filewriter() = default;

void tmmfb2filewriter::lockOutput() {
    if (outputLock && outputLock->held()) return;
    const std::u16string nativeName = tolv::filesystem::detail::make_native_form(fileName, true);
    // A device (/dev/null) takes any number of writers, and what is no file
    // at all is the device's to refuse in its own words.
    const tolv::filesystem::file_kind kind = tolv::filesystem::kind_of(nativeName);
    if (kind != tolv::filesystem::file_kind::regular && kind != tolv::filesystem::file_kind::none) return;
    if (!outputLock) outputLock = std::make_unique<tolv::filesystem::file_lock>();
    std::string reason;
    if (outputLock->lock(nativeName, reason) == tolv::filesystem::file_lock::outcome::in_use) {
        channelHolder->throwOpenError(tolv::i18n::to_utf8(fileName) + " is in use: " + reason);
    }
    // Any other failure to lock is left to the device, which opens the file
    // itself and says why it cannot.
}

void tmmfb2filewriter::unlockOutput(bool openFailed) noexcept {
    if (outputLock) outputLock->release(openFailed);
    // After a failed open, or once passed on (or not) at close.
    if (pipeOutput) pipeOutput->remove();
}

std::u16string tmmfb2filewriter::prepareOutput() {
    if (!toPipe) return fileName;
    if (!pipeOutput) pipeOutput = std::make_unique<tolv::filesystem::spooled_file>();
    const std::u16string nativeName = tolv::filesystem::detail::make_native_form(fileName, true);
    std::string reason;
    if (!pipeOutput->create(tolv::filesystem::detail::extract_extension(nativeName), reason)) {
        channelHolder->throwOpenError(tolv::i18n::to_utf8(fileName) +
                                      ": no file for the pipe could be made in the temporary folder: " + reason);
    }
    channelHolder->setOpenedName(tolv::i18n::to_utf8(pipeOutput->path()));
    return pipeOutput->path();
}

std::u16string& tmmfb2filewriter::getFileName() { return fileName; }

bool tmmfb2filewriter::getIsOpen() { return isOpen; }

void tmmfb2filewriter::setIsOpen(bool open) { isOpen = open; }

void tmmfb2filewriter::initChannel(const std::map<std::string, void*>& initOptions,
                                   std::map<std::string, void*>& initResults) {
    // Before the device touches the file: the second writer must not have
    // truncated the first one's file by the time it is refused.
    lockOutput();
    try {
        channelHolder->init(initOptions, initResults);
    } catch (...) {
        unlockOutput(true);
        throw;
    }
}

void tmmfb2filewriter::addFilter(const std::map<std::string, void*>& filterOptions) {
    try {
        channelHolder->addFilter(StreamKind::Output, filterPluginPath, filterOptions);
    } catch (...) {
        unlockOutput(true);
        throw;
    }
}

void tmmfb2filewriter::openChannel(const std::map<std::string, void*>& openOptions) {
    if (getIsOpen()) return;
    try {
        // Records left over from an earlier session must not reach the new file.
        channelHolder->flush(StreamKind::Output);
        channelHolder->open(openOptions);
    } catch (...) {
        unlockOutput(true);
        throw;
    }
}

void tmmfb2filewriter::writeDataToOutputStream(std::vector<void*>& data, std::size_t frameSize) {
    pellorcore::OutputStream* const output = channelHolder->getOutputStream();
    if (output == nullptr || !getIsOpen()) writer::throwNotOpen();
    if (frameSize == 0) writer::throwInvalidArgument("A stream entry must stand for at least one unit");

    channelHolder->throwIfError();
    try {
        while (output->getSpaceAvailable() == 0) {
            channelHolder->throwIfError();
            std::this_thread::yield();
        }
        std::size_t i = 0;
        const std::size_t n = data.size();
        while (i < n) {
            // The stream takes from the front; only the pointers are copied.
            std::vector<void*> tail(data.begin() + static_cast<std::ptrdiff_t>(i), data.end());
            const std::size_t accepted = output->write(tail);
            // An entry taken only in part counts as written.
            i += static_cast<std::uint64_t>(
                std::ceil(static_cast<double>(accepted) / static_cast<double>(frameSize)));
            channelHolder->throwIfError();
            std::this_thread::yield();
        }
    } catch (const Exception& e) {
        // As for reads: the identifier stays, the detail names the real error.
        std::string detail = std::string(e.name()) + ": " + e.what();
        if (!e.detail().empty()) detail += " (" + e.detail() + ")";
        throw UnexpectedException("Unexpected exception occurred when writing to the file", detail);
    } catch (...) {
        throw UnexpectedException("Unexpected exception occurred when writing to the file");
    }
}

void tmmfb2filewriter::drainOutput() {
    if (!getIsOpen()) return;
    pellorcore::OutputStream* const output = channelHolder->getOutputStream();
    if (output == nullptr) return;
    while (output->getDataAvailable() != 0) {
        channelHolder->throwIfError();
        std::this_thread::yield();
    }
}

void tmmfb2filewriter::closeChannel() {
    if (!getIsOpen()) return;
    try {
        if (channelHolder->hasError()) {
            // The device has failed and will not drain; drop what is queued.
            channelHolder->flush(StreamKind::Output);
            channelHolder->close();
        } else {
            drainOutput();
            channelHolder->close();
        }
    } catch (...) {
        unlockOutput(false);
        throw;
    }
    // Only a file the device finished goes into the pipe; the private file
    // goes however that ends.
    if (toPipe && pipeOutput && pipeOutput->held()) {
        std::string reason;
        const bool passedOn = pipeOutput->deliver(tolv::filesystem::detail::make_native_form(fileName, true), reason);
        unlockOutput(false);
        if (!passedOn) {
            throw UnexpectedException("The file could not be written into the pipe",
                                      tolv::i18n::to_utf8(fileName) + ": " + reason);
        }
        return;
    }
    unlockOutput(false);
}

}  // namespace multimedia
}  // namespace vennet
