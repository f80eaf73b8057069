#pragma once
/**
 * Event info objects that a channel hands to its event handler.
 *
 * Ownership: every info object passed to an `IEventHandler` operation belongs
 * to the receiver, which disposes of it exactly once with `release()`.
 * Threading: info objects are created on framework threads and may be
 * released on any thread.
 */
#include <cstddef>

namespace pellorplugin {
namespace interfaces {

/** Common root of the info objects. */
class IInfo {
public:
    /** Identifier of the event as a NUL-terminated 8-bit text; never null. */
    virtual const char* getIdentifier() const = 0;
    /** Frees the object. The object must not be used afterwards. */
    virtual void release() = 0;

protected:
    virtual ~IInfo() = default;
};

/**
 * A message event: a plug-in reported an error. The identifier is the
 * plug-in's own component names joined by ':' and ending in an error key,
 * for example "vmm:audiodevice:FileCorrupt".
 */
class IMessageInfo : public IInfo {
public:
    /** Human-readable detail from the plug-in; never null, may be empty. */
    virtual const char* getMessage() const = 0;
};

/** A property event: a plug-in tells the value of a named property. */
class IPropertyInfo : public IInfo {
public:
    /** The value as text; never null, may be empty. */
    virtual const char* getValue() const = 0;
};

/** A custom event: plug-in specific payload of `getSize()` bytes. */
class ICustomInfo : public IInfo {
public:
    virtual const void* getData() const = 0;
    virtual std::size_t getSize() const = 0;
};

}  // namespace interfaces
}  // namespace pellorplugin
