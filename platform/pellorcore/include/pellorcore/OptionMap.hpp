#pragma once
#include <map>
#include <string>

namespace pellorcore {

/**
 * Option map: option name to a pointer at a `boost::any` holding the value.
 * In a map that a caller sends, the caller owns the values for the duration
 * of the call; in an init result map the framework allocates each value with
 * `new boost::any` and the receiver deletes them.
 */
using OptionMap = std::map<std::string, void*>;

}  // namespace pellorcore
