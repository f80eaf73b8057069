#pragma once
/**
 * Channel event handlers. The framework calls the event operations on its
 * own threads; a message event (a plug-in error) is only recorded there. The
 * caller's thread later asks `throwIfError()`, which throws the medium's
 * write exception with the message that the medium's error table gives for
 * the recorded identifier. The error flag is never cleared.
 */
#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include <pellorcore/Channel.hpp>

#include "vennet/Export.hpp"

namespace vennet {
namespace multimedia {

class VENNET_API EventHandler : public pellorcore::Channel::IEventHandler {
public:
    EventHandler();

    void onMessageEvent(pellorplugin::interfaces::IMessageInfo* info) override;
    void onPropertyEvent(pellorplugin::interfaces::IPropertyInfo* info) override;
    void onCustomEvent(pellorplugin::interfaces::ICustomInfo* info) override;
    void onDeviceDoneEvent() override;
    void onStateEvent(const char* state) override;
    ~EventHandler() override;

    /** Throws the medium's write exception when an error was recorded. Caller's thread. */
    virtual void throwIfError() = 0;
    /** The medium's table from error identifier to message. */
    virtual const std::map<std::string, std::string>& getErrorTable() = 0;

    /** Whether a message event arrived; lock-free. */
    bool hasError() const;
    /** Message for the last identifier: the table entry for the text after its last ':'. */
    std::string getErrorMessage();

private:
    std::mutex mutex;
    std::atomic<bool> errorFlag;
    std::string errorIdentifier;
};

/** Handler of audio readers and writers; throws `AudioWriteException`. */
class VENNET_API AudioEventHandler : public EventHandler {
public:
    AudioEventHandler();
    ~AudioEventHandler() override;
    void throwIfError() override;
    const std::map<std::string, std::string>& getErrorTable() override;
};

/** Handler of video readers and writers; throws `VideoWriteException`. */
class VENNET_API VideoEventHandler : public EventHandler {
public:
    VideoEventHandler();
    ~VideoEventHandler() override;
    void throwIfError() override;
    const std::map<std::string, std::string>& getErrorTable() override;
};

}  // namespace multimedia
}  // namespace vennet
