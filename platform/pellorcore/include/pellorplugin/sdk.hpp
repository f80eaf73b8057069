#pragma once
// Umbrella header of the plug-in SDK.
#include "pellorplugin/Converter.hpp"
#include "pellorplugin/Device.hpp"
#include "pellorplugin/Filter.hpp"
#include "pellorplugin/Options.hpp"
#include "pellorplugin/Plugin.hpp"
