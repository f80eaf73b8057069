#include <memory>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <tolv/i18n.hpp>

#include "core/ChannelHolder.hpp"
#include "core/OptionMaps.hpp"
#include "read/ReaderSupport.hpp"
#include "vennet/Exceptions.hpp"
#include "vennet/OptionKeys.hpp"
#include "vennet/Readers.hpp"

namespace vennet {
namespace multimedia {

const char* const fmmfb2filereader::FILENAME = option::FILENAME;
const std::size_t fmmfb2filereader::MAX_READ_TIMEOUT = 5000000;
// A reader never writes to its channel.
const std::size_t fmmfb2filereader::OUTPUT_STREAM_LIMIT = 0;

namespace {

[[noreturn]] void throwNotOpen() {
    throw Exception("NotOpen", "The file must be opened before it is read");
}

}  // namespace

fmmfb2filereader::fmmfb2filereader(const std::u16string& fileName, const char* devicePluginPath,
                                   const char* converterPluginPath, std::size_t inputStreamLimit,
                                   EventHandler* eventHandler) {
    // Own the handler before anything can throw, so that every failure below
    // releases it exactly once: here, or in the holder once it has it.
    std::unique_ptr<EventHandler> handler(eventHandler);

    // Throws InputFileNotFoundException before any plug-in is loaded.
    source = std::make_unique<reader::InputSource>(fileName);
    if (handler) handler->setFileName(tolv::i18n::to_utf8(source->name()));

    try {
        // C++17 allocates the holder before release() runs, so a failed
        // allocation still leaves the handler with `handler`.
        channelHolder.reset(new ChannelHolder(converterPluginPath, devicePluginPath, inputStreamLimit,
                                              OUTPUT_STREAM_LIMIT, handler.release()));
    } catch (const Exception& e) {
        // Hosts tell creation failures apart by name(), not by class.
        throw Exception(e.name(), e.what(), e.detail());
    }
}

// Members go in the order fileNameOption, channelHolder, source; the holder
// closes and terminates the channel with every failure swallowed, and a
// pipe's copy is removed after it.
fmmfb2filereader::~fmmfb2filereader() = default;

void fmmfb2filereader::open() {
    opened = false;
    errorReported = false;
    // A pipe is copied at the open that finds no copy held (the first, or
    // the first after close()); an open that made the copy and then fails
    // removes it, so nothing is left behind. A later open of a reader still
    // holding its copy (a seek by reopening) keeps it: the pipe is spent.
    const bool copiedNow = source->prepare(*channelHolder);
    try {
        // The channel's init starts with empty streams and the device with
        // the file's beginning, so a second open does not replay what the
        // first pass left queued.
        std::map<std::string, void*> initOptions;
        getInitOptions(initOptions);

        {
            // The results are released here however init and the check leave.
            InitResults initResults;
            channelHolder->init(initOptions, initResults.map());
            channelHolder->throwIfError();
            keepInitResults(initResults.map());
        }

        std::map<std::string, void*> openOptions;
        getOpenOptions(openOptions);
        // The holder reports a failed open; an error behind records already
        // queued is left to the reads.
        channelHolder->open(openOptions);
    } catch (...) {
        if (copiedNow) source->release();
        throw;
    }
    opened = true;
}

void fmmfb2filereader::close() {
    opened = false;
    // Removed also when the close reports an error: the channel has let go.
    struct ReleaseInput {
        reader::InputSource& input;
        ~ReleaseInput() { input.release(); }
    } releaseInput{*source};
    channelHolder->close();
}

void fmmfb2filereader::requireOpen() const {
    if (!opened) throwNotOpen();
}

void fmmfb2filereader::resetStreamPosition() {
    opened = false;
    channelHolder->close();
    channelHolder->flush(StreamKind::Input);
    // Only the open options: the channel keeps what init told it.
    std::map<std::string, void*> openOptions;
    getOpenOptions(openOptions);
    // The holder reports a failed open; an error behind records already
    // queued is left to the reads.
    channelHolder->open(openOptions);
    opened = true;
}

void fmmfb2filereader::restartStream() {
    std::map<std::string, void*> openOptions;
    getOpenOptions(openOptions);
    restartStream(openOptions);
}

void fmmfb2filereader::restartStream(const std::map<std::string, void*>& openOptions) {
    opened = false;
    channelHolder->restart(openOptions);
    // A new pass: its first error reaches a read as the first pass's did.
    errorReported = false;
    opened = true;
}

std::u16string fmmfb2filereader::getFileName() { return source->name(); }

void fmmfb2filereader::getInitOptions(std::map<std::string, void*>& options) {
    fileNameOption = source->deviceName();
    options[FILENAME] = &fileNameOption;
}

void fmmfb2filereader::getOpenOptions(std::map<std::string, void*>&) {}

void fmmfb2filereader::keepInitResults(const std::map<std::string, void*>&) {}

bool fmmfb2filereader::isEoF() {
    pellorcore::InputStream* const input = channelHolder->getInputStream();
    if (input == nullptr || !opened) throwNotOpen();
    return input->isDeviceDone() && input->getDataAvailable() == 0;
}

std::size_t fmmfb2filereader::readDataFromInputStream(std::vector<void*>& data, std::size_t count) {
    return readDataFromInputStream(data, count, nullptr, 0);
}

std::size_t fmmfb2filereader::readDataFromInputStream(std::vector<void*>& data, std::size_t count, void* buffer,
                                                      std::size_t bytes) {
    pellorcore::InputStream* const input = channelHolder->getInputStream();
    if (input == nullptr || !opened) throwNotOpen();

    // No look at the end before the first read: a read of an exhausted
    // stream finds it below, and asking first cost two more lock pairs per
    // read and, where the caller's thread produces, made the record the
    // read then copied instead of one written into `buffer`.
    const boost::posix_time::time_duration timeout =
        boost::posix_time::microseconds(static_cast<boost::int64_t>(MAX_READ_TIMEOUT));
    const char* const failedRead = "Unexpected exception occurred when reading data from the file";
    try {
        std::size_t numRead = 0;
        // The clock is read only once a read has brought nothing: a read
        // that finds data waiting costs no clock call.
        boost::posix_time::ptime start(boost::posix_time::not_a_date_time);
        for (;;) {
            if (buffer != nullptr)
                input->readInto(count, buffer, bytes, data, numRead);
            else
                input->read(count, data, numRead);
            // Records decoded before a plug-in failed are the file's: they
            // are delivered first, so a damaged file gives every good sample,
            // the same count on every run, whenever the error event lands.
            if (numRead != 0) return numRead;
            // close() in another thread: each read waits at most a moment,
            // so the waiting caller learns it at once.
            if (!opened) break;
            if (input->isDeviceDone() && input->getDataAvailable() == 0) return 0;
            // A recorded error is the end of this file once the stream is
            // empty. The device posts its error after its last good record
            // is queued, but that may have happened since the read above:
            // look again before giving up on them.
            if (channelHolder->hasError()) {
                if (input->getDataAvailable() == 0) break;
                continue;
            }
            const boost::posix_time::ptime now = boost::posix_time::microsec_clock::universal_time();
            if (start.is_not_a_date_time()) start = now;
            if (now - start >= timeout) {
                throw ReadTimeOutException(tolv::i18n::to_utf8(source->name()) + ": no data for " +
                                           std::to_string(MAX_READ_TIMEOUT / 1000000) + " s");
            }
        }
    } catch (const ReadTimeOutException&) {
        throw;
    } catch (const std::exception& e) {
        throw UnexpectedException(failedRead, e.what());
    } catch (...) {
        throw UnexpectedException(failedRead);
    }
    if (!opened) throwNotOpen();
    // A device fails on its own thread while the reads wait on its stream.
    // Whether its event lands before this call or during its wait is a matter
    // of thread timing, so the read that meets it, after every record decoded
    // before it, is always the one whose wait it ended: UnexpectedException,
    // with the cause in the detail. From then on the error is one recorded
    // before the call, and leaves as the medium's own exception.
    if (!errorReported) {
        errorReported = true;
        try {
            channelHolder->throwIfError();
        } catch (const Exception& e) {
            throw UnexpectedException(failedRead, std::string(e.name()) + ": " + e.what() +
                                                      (e.detail().empty() ? "" : " (" + e.detail() + ")"));
        }
    }
    channelHolder->throwIfError();
    throw UnexpectedException(failedRead);
}

void fmmfb2filereader::releaseRecord(void* record) { reader::releaseInputRecord(record); }

void fmmfb2filereader::recycleRecord(void* record) noexcept {
    pellorcore::InputStream* const input = channelHolder->getInputStream();
    if (input == nullptr) {
        reader::releaseInputRecord(record);
        return;
    }
    try {
        input->recycle(record);
    } catch (...) {
        // The stream has kept or released the record whatever it throws.
    }
}

}  // namespace multimedia
}  // namespace vennet
