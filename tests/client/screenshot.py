"""Screenshots of an X display as PNG files: xwd takes the picture, and the
standard library writes the PNG (no image tools needed)."""
import struct
import subprocess
import zlib

HEADER_FIELDS = 25  # 32-bit big-endian words of the XWD header


def xwd_to_rgb(data):
    """(width, height, rows of RGB bytes) from an XWD file of a true-colour
    screen with 24 or 32 bits per pixel."""
    fields = struct.unpack(">%dI" % HEADER_FIELDS, data[:4 * HEADER_FIELDS])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    masks = fields[14:17]
    colours = fields[19]
    if bits_per_pixel not in (24, 32):
        raise ValueError("unsupported XWD: %d bits per pixel" % bits_per_pixel)
    step = bits_per_pixel // 8
    pixels = data[header_size + 12 * colours:]
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    order = "little" if byte_order == 0 else "big"
    rows = []
    for y in range(height):
        line = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
        out = bytearray(width * 3)
        for x in range(width):
            value = int.from_bytes(line[x * step:x * step + step], order)
            for c in range(3):
                out[x * 3 + c] = (value & masks[c]) >> shifts[c]
        rows.append(bytes(out))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + row for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))


def screenshot(display, path):
    """Saves the whole screen of `display` as a PNG; returns its rows of RGB
    bytes for a closer look."""
    data = subprocess.run(["xwd", "-root", "-silent", "-display", display],
                          check=True, capture_output=True, timeout=60).stdout
    width, height, rows = xwd_to_rgb(data)
    write_png(path, width, height, rows)
    return rows


def colour_count(rows):
    """Distinct colours (sampled), to tell a drawn window from a blank screen."""
    colours = set()
    for row in rows[::4]:
        colours.update(row[i:i + 3] for i in range(0, len(row), 12))
    return len(colours)


def share_of_colour(rows, y, left, right, colour):
    """The share of pixels of row `y` between `left` and `right` in `colour`."""
    row = rows[y]
    same = sum(1 for x in range(left, right) if row[x * 3:x * 3 + 3] == colour)
    return same / max(1, right - left)
