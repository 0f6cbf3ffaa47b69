#!/usr/bin/env python3
"""Holds the X server of $DISPLAY for a while, as a window manager does while it moves a
window, and works windows meanwhile; then lets it go.

    hold_server.py <seconds> <action>...     action: map:<window>, unmap:<window>

While the server is held it serves this client alone. A client that asked it something
in that time (where the pointer is, say) waits for the answer, and the events the held
actions send it arrive before that answer: they are read while it waits, not when its
event loop looks at the connection. The actions run after half the time, the rest is
held too, so every client that asks anything at regular intervals is caught waiting.

Exit status 0 done, 1 no display or a bad argument, 77 no libX11 to talk to the server."""
import ctypes
import sys
import time

import xlib


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 1
    try:
        seconds = float(argv[1])
        actions = [(a.split(':', 1)[0], int(a.split(':', 1)[1], 0)) for a in argv[2:]]
    except (ValueError, IndexError):
        print('hold_server.py: bad arguments: %s' % ' '.join(argv[1:]), file=sys.stderr)
        return 1
    if not 0 < seconds <= 10 or any(kind not in ('map', 'unmap') for kind, _ in actions):
        print('hold_server.py: 0 to 10 seconds, actions map:<window> or unmap:<window>', file=sys.stderr)
        return 1

    x = xlib.load()
    if x is None:
        return 77
    for call in ('XGrabServer', 'XUngrabServer', 'XCloseDisplay'):
        getattr(x, call).argtypes = [ctypes.c_void_p]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    for call in ('XMapWindow', 'XUnmapWindow'):
        getattr(x, call).argtypes = [ctypes.c_void_p, ctypes.c_ulong]

    display = x.XOpenDisplay(None)
    if not display:
        print('hold_server.py: cannot open the display', file=sys.stderr)
        return 1
    x.XGrabServer(display)
    x.XSync(display, 0)
    time.sleep(seconds / 2)
    for kind, window in actions:
        (x.XMapWindow if kind == 'map' else x.XUnmapWindow)(display, window)
    x.XSync(display, 0)
    time.sleep(seconds / 2)
    x.XUngrabServer(display)
    x.XSync(display, 0)
    x.XCloseDisplay(display)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
