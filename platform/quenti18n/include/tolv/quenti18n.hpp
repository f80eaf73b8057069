#pragma once
#include "tolv/filesystem.hpp"
#include "tolv/i18n.hpp"
#include "tolv/spool.hpp"
