// Out-of-line destructors anchor the vtables and type information of the
// framework's exported classes in this library.
#include "pellorcore/Channel.hpp"
#include "pellorcore/Errors.hpp"
#include "pellorcore/Stream.hpp"

namespace pellorcore {

Error::Error(const std::string& message) : std::runtime_error(message) {}
Error::~Error() = default;

LoadError::LoadError(const std::string& message) : Error(message) {}
LoadError::~LoadError() = default;

StateError::StateError(const std::string& message) : Error(message) {}
StateError::~StateError() = default;

Stream::~Stream() = default;

Channel::IEventHandler::~IEventHandler() = default;

}  // namespace pellorcore
