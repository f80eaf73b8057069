#pragma once
// The two process-wide tables from plug-in error identifier to message.
// Built while the module loads, before any handler can exist; read-only after.
#include <map>
#include <string>

namespace vennet {
namespace multimedia {

using ErrorTable = std::map<std::string, std::string>;

const ErrorTable& audioErrorTable();
const ErrorTable& videoErrorTable();

}  // namespace multimedia
}  // namespace vennet
