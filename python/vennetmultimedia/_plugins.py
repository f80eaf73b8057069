"""Where the shipped plug-ins are: $VMM_PLUGIN_DIR, else the folder that
this copy of the package was built or installed with."""

import os

from . import _config
from .errors import PluginLoadError

ENVIRONMENT_VARIABLE = "VMM_PLUGIN_DIR"


def plugin_dir():
    """The plug-in folder in force now (the variable is read at every call)."""
    override = os.environ.get(ENVIRONMENT_VARIABLE)
    if override:
        if not os.path.isdir(override):
            raise PluginLoadError(
                "ChannelCreationFailed",
                "The plug-in folder does not exist",
                f"{ENVIRONMENT_VARIABLE}={override!r} is not a folder",
            )
        return override
    if _config.PLUGIN_DIR_IS_RELATIVE:
        return os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), _config.PLUGIN_DIR))
    return _config.PLUGIN_DIR


def plugin(name):
    """Full path of one shipped plug-in, e.g. plugin('audiodevice')."""
    return os.path.join(plugin_dir(), f"vmm_{name}{_config.PLUGIN_SUFFIX}")
