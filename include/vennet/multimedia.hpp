#pragma once
// Umbrella header of vennetmultimedia.
#include "vennet/DataTypes.hpp"
#include "vennet/EventHandlers.hpp"
#include "vennet/Exceptions.hpp"
#include "vennet/MediaInfo.hpp"
#include "vennet/ModuleInfo.hpp"
#include "vennet/Readers.hpp"
#include "vennet/Writers.hpp"
