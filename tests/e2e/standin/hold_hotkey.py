"""Another X client holding a key, as a desktop's own shortcut daemon would: grabs one key code with
every modifier combination on the root window, says "held" on standard output and keeps the grab
until its standard input closes.

    hold_hotkey.py KEYCODE
"""

import ctypes
import ctypes.util
import sys

ANY_MODIFIER = 1 << 15
GRAB_MODE_ASYNC = 1


def main() -> int:
    keycode = int(sys.argv[1])
    xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    display = xlib.XOpenDisplay(None)
    if not display:
        print("cannot open the display", file=sys.stderr)
        return 1
    xlib.XGrabKey(display, keycode, ANY_MODIFIER, xlib.XDefaultRootWindow(display), 0, GRAB_MODE_ASYNC, GRAB_MODE_ASYNC)
    # Xlib's default error handler ends the process on a BadAccess, so reaching the line means it holds.
    xlib.XSync(display, 0)
    print("held", flush=True)
    sys.stdin.read()
    return 0


if __name__ == "__main__":
    sys.exit(main())
