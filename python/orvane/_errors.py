class OrvaneError(Exception):
    """A call into the library failed; the message says why, in the library's
    own words where it gives them."""


class PluginFaultError(OrvaneError):
    """A plug-in faulted while rendering and the library switched it off.
    `plugin` is the plug-in, `frame` the block's first frame, `audio` what was
    rendered up to the fault (or None when rendering to a file)."""

    def __init__(self, message, plugin=None, frame=0, audio=None):
        super().__init__(message)
        self.plugin = plugin
        self.frame = frame
        self.audio = audio
