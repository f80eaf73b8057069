#pragma once
// Umbrella header of the channel framework.
#include "pellorcore/Channel.hpp"
#include "pellorcore/Converter.hpp"
#include "pellorcore/Errors.hpp"
#include "pellorcore/OptionMap.hpp"
#include "pellorcore/Stream.hpp"
#include "pellorplugin/interfaces.hpp"
