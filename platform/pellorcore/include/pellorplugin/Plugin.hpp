#pragma once
/**
 * Plug-in SDK: what a device, converter or filter plug-in for the channel
 * framework is made of.
 *
 * A plug-in is a shared object with exactly one exported entry point,
 * `PELLORPLUGIN_ENTRY` (`pellorplugin_entry_v` and the ABI version),
 * returning a static `PluginDescriptor`. The loader checks the descriptor's
 * size, ABI version, build fingerprint and kind before it touches anything
 * else, then calls `create` once per object it needs. Objects are
 * destroyed through their virtual destructor by the framework; the loaded
 * library stays mapped as long as any object made from it lives.
 *
 * Failures never cross the boundary as exceptions: every operation of the
 * object interfaces is `noexcept` and returns false on failure, leaving an
 * identifier and a message on the object (`errorIdentifier`,
 * `errorMessage`). The `*Base` classes of this SDK do that conversion once
 * for all operations (`PluginObjectBase::guarded`), so a plug-in author
 * writes ordinary throwing code.
 *
 * Records are heap-allocated `std::vector<boost::any>`; their layout is a
 * contract between the medium's converter, filters and devices and the
 * framework's caller. The framework itself never looks inside a record.
 */
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/any.hpp>
#include <boost/version.hpp>

#if defined(_WIN32)
#  define PELLORPLUGIN_EXPORT __declspec(dllexport)
#else
#  define PELLORPLUGIN_EXPORT __attribute__((visibility("default")))
#endif

namespace pellorplugin {

/** Version of the binary interface described by these headers; the entry point's name carries it. */
#define PELLORPLUGIN_ABI_VERSION 8

#define PELLORPLUGIN_JOIN_(a, b) a##b
#define PELLORPLUGIN_JOIN(a, b) PELLORPLUGIN_JOIN_(a, b)
#define PELLORPLUGIN_TEXT_(x) #x
#define PELLORPLUGIN_TEXT(x) PELLORPLUGIN_TEXT_(x)

/** The entry point's identifier (`pellorplugin_entry_v8`) and its name as text. */
#define PELLORPLUGIN_ENTRY PELLORPLUGIN_JOIN(pellorplugin_entry_v, PELLORPLUGIN_ABI_VERSION)
#define PELLORPLUGIN_ENTRY_NAME PELLORPLUGIN_TEXT(PELLORPLUGIN_ENTRY)

constexpr std::uint32_t ABI_VERSION = PELLORPLUGIN_ABI_VERSION;

using Record = std::vector<boost::any>;
using OptionMap = std::map<std::string, void*>;

enum class PluginKind : std::uint32_t { Device = 1, Converter = 2, Filter = 3 };

class IPluginObject {
public:
    virtual ~IPluginObject() = default;
    /** Identifier of the last failure: component names joined by ':' then an error key. */
    virtual const char* errorIdentifier() const noexcept = 0;
    /** Detail text of the last failure, for people. */
    virtual const char* errorMessage() const noexcept = 0;
};

/** The C++ standard library a binary was built with. */
enum class StandardLibrary : std::uint32_t { Unknown = 0, Libstdcxx = 1, Libcxx = 2, Microsoft = 3 };

/**
 * What decides the layout of the C++ objects that cross the boundary
 * (`std::string`, `std::map`, `boost::any` in options and records): two
 * binaries whose fingerprints differ cannot safely hand each other one.
 * C types only, so that it can be read from any plug-in whose descriptor
 * has the right size and version.
 */
struct BuildFingerprint {
    StandardLibrary standardLibrary;
    /** libstdc++: _GLIBCXX_USE_CXX11_ABI; libc++: _LIBCPP_ABI_VERSION; otherwise 0. */
    std::uint32_t standardLibraryAbi;
    /** 1 when the standard containers are the checked debug ones (_GLIBCXX_DEBUG), else 0. */
    std::uint32_t debugContainers;
    /** BOOST_VERSION: boost::any's layout is Boost's to change. */
    std::uint32_t boostVersion;
    std::uint32_t stringSize;     ///< sizeof(std::string)
    std::uint32_t u16stringSize;  ///< sizeof(std::u16string)
    std::uint32_t anySize;        ///< sizeof(boost::any)
    std::uint32_t recordSize;     ///< sizeof(Record)
    std::uint32_t optionMapSize;  ///< sizeof(OptionMap)
};

/** The fingerprint of the build that compiles this header. */
constexpr BuildFingerprint buildFingerprint() noexcept {
    return BuildFingerprint{
#if defined(_LIBCPP_VERSION)
        StandardLibrary::Libcxx, static_cast<std::uint32_t>(_LIBCPP_ABI_VERSION),
#elif defined(__GLIBCXX__)
        StandardLibrary::Libstdcxx, static_cast<std::uint32_t>(_GLIBCXX_USE_CXX11_ABI),
#elif defined(_MSVC_STL_VERSION)
        StandardLibrary::Microsoft, 0,
#else
        StandardLibrary::Unknown, 0,
#endif
#if defined(_GLIBCXX_DEBUG)
        1,
#else
        0,
#endif
        static_cast<std::uint32_t>(BOOST_VERSION),
        static_cast<std::uint32_t>(sizeof(std::string)),
        static_cast<std::uint32_t>(sizeof(std::u16string)),
        static_cast<std::uint32_t>(sizeof(boost::any)),
        static_cast<std::uint32_t>(sizeof(Record)),
        static_cast<std::uint32_t>(sizeof(OptionMap))};
}

struct PluginDescriptor {
    std::uint32_t size;        ///< sizeof(PluginDescriptor) as the plug-in was built
    std::uint32_t abiVersion;  ///< ABI_VERSION as the plug-in was built
    /** buildFingerprint() as the plug-in was built; checked before anything C++ is touched. */
    BuildFingerprint build;
    PluginKind kind;
    const char* name;
    /** Makes a new object of the plug-in's kind; null when it cannot. Never throws. */
    IPluginObject* (*create)();
};

/**
 * A failure inside a plug-in: `key` is the error key (for example
 * "FileCorrupt"), `what()` the detail for people.
 */
class PluginError : public std::runtime_error {
public:
    PluginError(std::string key, const std::string& message)
        : std::runtime_error(message), key_(std::move(key)) {}
    const std::string& key() const noexcept { return key_; }

private:
    std::string key_;
};

/**
 * Implements the error half of `IPluginObject` and the one exception guard
 * that every SDK entry point goes through.
 */
template <class Interface>
class PluginObjectBase : public Interface {
public:
    const char* errorIdentifier() const noexcept override { return errorIdentifier_.c_str(); }
    const char* errorMessage() const noexcept override { return errorMessage_.c_str(); }

protected:
    /**
     * `component` is the plug-in's component path, for example
     * "vmm:audiodevice"; `fallbackKey` is the key reported for a failure that
     * is not a `PluginError` (for example "Unexpected").
     */
    PluginObjectBase(std::string component, std::string fallbackKey)
        : component_(std::move(component)), fallbackKey_(std::move(fallbackKey)) {}

    template <class F>
    bool guarded(F&& f) noexcept {
        try {
            f();
            return true;
        } catch (const PluginError& e) {
            setError(e.key(), e.what());
        } catch (const std::exception& e) {
            setError(fallbackKey_, e.what());
        } catch (...) {
            setError(fallbackKey_, "unknown failure");
        }
        return false;
    }

    void setError(const std::string& key, const char* message) noexcept {
        try {
            errorIdentifier_ = component_ + ":" + key;
            errorMessage_ = message;
        } catch (...) {
            // Out of memory while reporting: keep whatever was there.
        }
    }

private:
    std::string component_;
    std::string fallbackKey_;
    std::string errorIdentifier_;
    std::string errorMessage_;
};

namespace detail {
template <class T>
IPluginObject* createObject() noexcept {
    try {
        return new T();
    } catch (...) {
        return nullptr;
    }
}
}  // namespace detail

}  // namespace pellorplugin

/**
 * Defines the plug-in's entry point. Use once per plug-in, at namespace scope:
 *   PELLORPLUGIN_DEFINE(pellorplugin::PluginKind::Device, "vmm_audiodevice", AudioDevice)
 */
#define PELLORPLUGIN_DEFINE(KIND, NAME, CLASS)                                                        \
    extern "C" PELLORPLUGIN_EXPORT const ::pellorplugin::PluginDescriptor* PELLORPLUGIN_ENTRY() {     \
        static const ::pellorplugin::PluginDescriptor descriptor{                                     \
            sizeof(::pellorplugin::PluginDescriptor), ::pellorplugin::ABI_VERSION,                    \
            ::pellorplugin::buildFingerprint(), (KIND), (NAME),                                       \
            &::pellorplugin::detail::createObject<CLASS>};                                            \
        return &descriptor;                                                                           \
    }
