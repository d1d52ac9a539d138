"""The whole X screen as a PNG, window manager frames included (a page screenshot shows only the page).

Reads `xwd -root` (x11-apps) and writes the PNG with the standard library alone."""
import struct
import subprocess
import zlib


def _png(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def screen_rgb(env):
    """(width, height, rows of RGB bytes) of the screen of env["DISPLAY"]."""
    data = subprocess.run(["xwd", "-root", "-silent"], env=env, capture_output=True, check=True).stdout
    h = struct.unpack(">25I", data[:100])
    header_size, width, height, byte_order, bits_per_pixel, line_bytes, ncolors = (
        h[0], h[4], h[5], h[7], h[11], h[12], h[19])
    if bits_per_pixel not in (24, 32):
        raise RuntimeError(f"xwd: {bits_per_pixel} bits a pixel is not read here")
    size = bits_per_pixel // 8
    red_mask, green_mask, blue_mask = h[14], h[15], h[16]
    pixels = data[header_size + ncolors * 12:]
    order = "little" if byte_order == 0 else "big"
    shifts = [(m, (m & -m).bit_length() - 1) for m in (red_mask, green_mask, blue_mask)]
    rows = []
    for y in range(height):
        start = y * line_bytes
        line = (int.from_bytes(pixels[i:i + size], order) for i in range(start, start + width * size, size))
        rows.append(bytes(((p & m) >> s) for p in line for m, s in shifts))
    return width, height, rows


def write_png(path, width, height, rows):
    with open(path, "wb") as f:
        f.write(_png(width, height, rows))
