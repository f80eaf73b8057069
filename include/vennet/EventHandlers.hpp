#pragma once
/**
 * Channel event handlers. The framework calls the event operations on its
 * own threads; a message event (a plug-in error) is only recorded there. The
 * caller's thread later asks `throwIfError()`, which throws the medium's
 * write exception with the message that the medium's error table gives for
 * the recorded identifier. The error flag is never cleared, and the first
 * error recorded is the one reported: a failure at close that a decode error
 * caused must not hide that error. The exception's detail carries the file
 * name and the plug-in's own identifier and words.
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
    /**
     * Throws the medium's exception for a file that cannot be opened, with
     * `detail`; records nothing, so a later open may succeed.
     */
    virtual void throwOpenError(const std::string& detail);

    /** Whether a message event arrived; lock-free. */
    bool hasError() const;
    /**
     * Forgets the recorded error, for a new pass of the channel (a reader's
     * seek) that reports its own. Caller's thread.
     */
    void clearError();
    /** Message for the first identifier: the table entry for the text after its last ':'. */
    std::string getErrorMessage();
    /**
     * The cause in words: the file name when one was set, the plug-in's full
     * identifier and its message. Empty when no error was recorded.
     */
    std::string getErrorDetail();
    /** The file the channel serves, UTF-8, for the detail of its errors. */
    void setFileName(const std::string& utf8Name);
    /**
     * The name the plug-ins open instead, when it is not the file's own (a
     * pipe's private copy), UTF-8; empty for none. Where the plug-in's words
     * name it, the detail names the file instead.
     */
    void setOpenedName(const std::string& utf8Name);

private:
    std::mutex mutex;
    std::atomic<bool> errorFlag;
    std::string errorIdentifier;
    std::string errorText;
    std::string fileName;
    std::string openedName;
};

/** Handler of audio readers and writers; throws `AudioWriteException`. */
class VENNET_API AudioEventHandler : public EventHandler {
public:
    AudioEventHandler();
    ~AudioEventHandler() override;
    void throwIfError() override;
    const std::map<std::string, std::string>& getErrorTable() override;
    void throwOpenError(const std::string& detail) override;
};

/** Handler of video readers and writers; throws `VideoWriteException`. */
class VENNET_API VideoEventHandler : public EventHandler {
public:
    VideoEventHandler();
    ~VideoEventHandler() override;
    void throwIfError() override;
    const std::map<std::string, std::string>& getErrorTable() override;
    void throwOpenError(const std::string& detail) override;
};

}  // namespace multimedia
}  // namespace vennet
