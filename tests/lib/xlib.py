"""libX11 through ctypes, for the checks' small X clients (hold_server.py, same_pixels.py)."""
import ctypes
import ctypes.util


def load():
    """libX11 with XOpenDisplay's prototype, or None when the library is missing (having
    said so: the caller skips, status 77)."""
    name = ctypes.util.find_library('X11') or 'libX11.so.6'
    try:
        x = ctypes.CDLL(name)
    except OSError:
        print('SKIP: no libX11 (%s)' % name)
        return None
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    return x
