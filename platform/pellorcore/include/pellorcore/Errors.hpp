#pragma once
#include <stdexcept>
#include <string>

#include "pellorcore/Export.hpp"

namespace pellorcore {

/** Root of the framework's own failures. */
class PELLORCORE_API Error : public std::runtime_error {
public:
    explicit Error(const std::string& message);
    ~Error() override;
};

/** A plug-in could not be loaded: missing file, entry point, wrong kind or ABI. */
class PELLORCORE_API LoadError : public Error {
public:
    explicit LoadError(const std::string& message);
    ~LoadError() override;
};

/** An operation was called in a state where it cannot run (for example after term). */
class PELLORCORE_API StateError : public Error {
public:
    explicit StateError(const std::string& message);
    ~StateError() override;
};

}  // namespace pellorcore
