#include "vennet/MediaInfo.hpp"

#include <cmath>
#include <limits>
#include <memory>

#include <boost/any.hpp>
#include <tolv/i18n.hpp>

#include "core/ChannelHolder.hpp"
#include "core/OptionMaps.hpp"
#include "read/InitAnswers.hpp"
#include "read/ReaderSupport.hpp"
#include "vennet/EventHandlers.hpp"
#include "vennet/Exceptions.hpp"
#include "vennet/OptionKeys.hpp"

namespace vennet {
namespace multimedia {

namespace {

// What a reading channel is told and answers. The device learns that the
// channel reads from its output limit of 0.
const std::size_t INPUT_STREAM_LIMIT = 0;
const std::size_t OUTPUT_STREAM_LIMIT = 0;

/**
 * Creates a reading channel for `fileName` and initialises it with the
 * options, then hands the device's answers to `read`. The holder closes and
 * terminates the channel when it goes; the channel is never opened. A pipe
 * is read into its copy, which goes when this returns or throws.
 */
template <class Read>
void askDevice(const std::u16string& fileName, const char* devicePluginPath,
               const char* converterPluginPath, std::unique_ptr<EventHandler> handler,
               SentOptions& initOptions, Read read) {
    // Declared before the holder: a pipe's copy goes after the channel that read it.
    reader::InputSource input(fileName);
    handler->setFileName(tolv::i18n::to_utf8(input.name()));

    std::unique_ptr<ChannelHolder> holder;
    try {
        holder.reset(new ChannelHolder(converterPluginPath, devicePluginPath, INPUT_STREAM_LIMIT,
                                       OUTPUT_STREAM_LIMIT, handler.release()));
    } catch (const Exception& e) {
        // As a reader's construction: creation failures are told apart by name().
        throw Exception(e.name(), e.what(), e.detail());
    }

    // The plug-ins load before a pipe is waited on, so a missing one is told at once.
    input.prepare(*holder);
    initOptions.set(option::FILENAME, input.deviceName());
    InitResults results;
    holder->init(initOptions.map(), results.map());
    holder->throwIfError();
    read(InitAnswers(results.map()));
}

}  // namespace

AudioProperties getAudioProperties(const std::u16string& fileName, const char* devicePluginPath,
                                   const char* converterPluginPath) {
    AudioProperties properties;
    SentOptions initOptions;
    askDevice(fileName, devicePluginPath, converterPluginPath, std::make_unique<AudioEventHandler>(),
              initOptions, [&properties](const InitAnswers& answers) { properties = answers.audio(); });
    return properties;
}

VideoProperties getVideoProperties(const std::u16string& fileName, const char* devicePluginPath,
                                   const char* converterPluginPath) {
    VideoProperties properties;
    SentOptions initOptions;
    // Properties need no decoding: never ask for a hardware decoder here.
    initOptions.set(option::USE_HARDWARE_ACCELERATION, false);
    askDevice(fileName, devicePluginPath, converterPluginPath, std::make_unique<VideoEventHandler>(),
              initOptions, [&properties](const InitAnswers& answers) { properties = answers.video(); });
    return properties;
}

}  // namespace multimedia
}  // namespace vennet
