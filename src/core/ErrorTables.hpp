#pragma once
// The two process-wide tables from plug-in error identifier to message.
// Built at the first look-up; read-only after.
#include <map>
#include <string>

namespace vennet {
namespace multimedia {

using ErrorTable = std::map<std::string, std::string>;

const ErrorTable& audioErrorTable();
const ErrorTable& videoErrorTable();

}  // namespace multimedia
}  // namespace vennet
