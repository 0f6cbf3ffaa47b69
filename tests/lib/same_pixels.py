#!/usr/bin/env python3
"""Compares an area of the screens of two X servers, pixel for pixel, as often as asked.

    same_pixels.py <display> <x> <y> <display> <x> <y> <width> <height>

The two areas of width x height start at (x, y) on each display's root window. For each
line read from standard input it grabs both and answers, on a line of its own, how many
pixels differ. A line holds rectangles to leave out, as x0,y0,x1,y1 in the area's
coordinates, corners included (none: "-"), and may end with "save=<prefix>": then the
two grabs are also written as <prefix>-1.ppm and <prefix>-2.ppm when they differ.

One process for a whole check: a grab through ImageMagick's import, with its compare,
costs a few hundred milliseconds of a core, this a few; the answer is the same count.

Exit status 0 at the end of the input, 1 no display or a bad argument, 77 no libX11."""
import array
import ctypes
import sys

import xlib

ALL_PLANES = ctypes.c_ulong(~0 & 0xFFFFFFFFFFFFFFFF)
Z_PIXMAP = 2


class XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, as far as the ones read here.
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int),
                ('format', ctypes.c_int), ('data', ctypes.c_void_p), ('byte_order', ctypes.c_int),
                ('bitmap_unit', ctypes.c_int), ('bitmap_bit_order', ctypes.c_int),
                ('bitmap_pad', ctypes.c_int), ('depth', ctypes.c_int),
                ('bytes_per_line', ctypes.c_int), ('bits_per_pixel', ctypes.c_int)]


def grab(x, display, left, top, width, height):
    """The area as rows of 32-bit pixels, width * 4 bytes a row."""
    root = x.XDefaultRootWindow(display)
    image = x.XGetImage(display, root, left, top, width, height, ALL_PLANES, Z_PIXMAP)
    if not image:
        raise RuntimeError('XGetImage failed')
    try:
        header = image.contents
        if header.bits_per_pixel != 32:
            raise RuntimeError('%d bits a pixel; only 32 are read' % header.bits_per_pixel)
        raw = ctypes.string_at(header.data, header.bytes_per_line * height)
    finally:
        x.XFree(image.contents.data)
        x.XFree(image)
    if header.bytes_per_line == width * 4:
        return bytearray(raw)
    return bytearray(b''.join(raw[row * header.bytes_per_line:row * header.bytes_per_line + width * 4]
                              for row in range(height)))


def blank(pixels, width, height, rectangles):
    for x0, y0, x1, y1 in rectangles:
        x0, x1 = max(0, x0), min(width - 1, x1)
        y0, y1 = max(0, y0), min(height - 1, y1)
        if x0 > x1:
            continue
        row_bytes = bytes((x1 - x0 + 1) * 4)
        for row in range(y0, y1 + 1):
            start = (row * width + x0) * 4
            pixels[start:start + len(row_bytes)] = row_bytes


def differing(first, second):
    if first == second:
        return 0
    a, b = array.array('I', first), array.array('I', second)
    # The fourth byte of a 24-bit screen's pixel is padding, whatever it holds.
    return sum(1 for p, q in zip(a, b) if (p ^ q) & 0xFFFFFF)


def save_ppm(path, pixels, width, height):
    rgb = bytearray(width * height * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = pixels[2::4], pixels[1::4], pixels[0::4]
    with open(path, 'wb') as out:
        out.write(b'P6\n%d %d\n255\n' % (width, height))
        out.write(rgb)


def parse_line(line):
    rectangles, save = [], None
    for word in line.split():
        if word == '-':
            continue
        if word.startswith('save='):
            save = word[5:]
            continue
        corners = [int(v) for v in word.split(',')]
        if len(corners) != 4:
            raise ValueError(word)
        rectangles.append(corners)
    return rectangles, save


def main(argv):
    if len(argv) != 9:
        print(__doc__.strip(), file=sys.stderr)
        return 1
    try:
        names = [argv[1], argv[4]]
        origins = [(int(argv[2]), int(argv[3])), (int(argv[5]), int(argv[6]))]
        width, height = int(argv[7]), int(argv[8])
    except ValueError:
        print('same_pixels.py: bad arguments: %s' % ' '.join(argv[1:]), file=sys.stderr)
        return 1

    x = xlib.load()
    if x is None:
        return 77
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XGetImage.restype = ctypes.POINTER(XImage)
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                            ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x.XFree.argtypes = [ctypes.c_void_p]

    displays = []
    for display_name in names:
        display = x.XOpenDisplay(display_name.encode())
        if not display:
            print('same_pixels.py: cannot open the display %s' % display_name, file=sys.stderr)
            return 1
        displays.append(display)

    for line in sys.stdin:
        try:
            rectangles, save = parse_line(line)
        except ValueError as error:
            print('same_pixels.py: not a rectangle: %s' % error, file=sys.stderr)
            return 1
        grabs = []
        for display, (left, top) in zip(displays, origins):
            pixels = grab(x, display, left, top, width, height)
            blank(pixels, width, height, rectangles)
            grabs.append(pixels)
        count = differing(grabs[0], grabs[1])
        if count and save:
            for index, pixels in enumerate(grabs, 1):
                save_ppm('%s-%d.ppm' % (save, index), pixels, width, height)
        print(count, flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
