#!/usr/bin/env python3
"""Builds the demo cartridge's graphics and tables from the drawings and formulas below.

Usage: gfx.py OUTDIR. Writes font.bin, bg_tiles.bin, bg_map.bin, sprite_tiles.bin,
m7_map.bin, m7_tiles.bin, palette.bin, sine.bin, m7_cos.bin, gradient.bin and
marker_tiles.bin.
"""
import math
import os
import sys

# 5 x 7 glyphs, rows top to bottom separated by spaces; '#' is ink. Characters not drawn
# here show as blank tiles. The font covers ASCII $20-$5F (tile = code - $20).
GLYPHS = {
    '0': ".###. #...# #..## #.#.# ##..# #...# .###.",
    '1': "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###.",
    '2': ".###. #...# ....# ...#. ..#.. .#... #####",
    '3': "####. ....# ....# .###. ....# ....# ####.",
    '4': "...#. ..##. .#.#. #..#. ##### ...#. ...#.",
    '5': "##### #.... ####. ....# ....# #...# .###.",
    '6': ".###. #.... #.... ####. #...# #...# .###.",
    '7': "##### ....# ...#. ..#.. .#... .#... .#...",
    '8': ".###. #...# #...# .###. #...# #...# .###.",
    '9': ".###. #...# #...# .#### ....# ....# .###.",
    'A': ".###. #...# #...# ##### #...# #...# #...#",
    'B': "####. #...# #...# ####. #...# #...# ####.",
    'C': ".###. #...# #.... #.... #.... #...# .###.",
    'D': "####. #...# #...# #...# #...# #...# ####.",
    'E': "##### #.... #.... ####. #.... #.... #####",
    'F': "##### #.... #.... ####. #.... #.... #....",
    'G': ".###. #...# #.... #.### #...# #...# .####",
    'H': "#...# #...# #...# ##### #...# #...# #...#",
    'I': ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###.",
    'J': "..### ...#. ...#. ...#. ...#. #..#. .##..",
    'K': "#...# #..#. #.#.. ##... #.#.. #..#. #...#",
    'L': "#.... #.... #.... #.... #.... #.... #####",
    'M': "#...# ##.## #.#.# #.#.# #...# #...# #...#",
    'N': "#...# ##..# #.#.# #..## #...# #...# #...#",
    'O': ".###. #...# #...# #...# #...# #...# .###.",
    'P': "####. #...# #...# ####. #.... #.... #....",
    'Q': ".###. #...# #...# #...# #.#.# #..#. .##.#",
    'R': "####. #...# #...# ####. #.#.. #..#. #...#",
    'S': ".#### #.... #.... .###. ....# ....# ####.",
    'T': "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#..",
    'U': "#...# #...# #...# #...# #...# #...# .###.",
    'V': "#...# #...# #...# #...# #...# .#.#. ..#..",
    'W': "#...# #...# #...# #.#.# #.#.# #.#.# .#.#.",
    'X': "#...# #...# .#.#. ..#.. .#.#. #...# #...#",
    'Y': "#...# #...# .#.#. ..#.. ..#.. ..#.. ..#..",
    'Z': "##### ....# ...#. ..#.. .#... #.... #####",
    ':': "..... ..#.. ..#.. ..... ..#.. ..#.. .....",
    '-': "..... ..... ..... .###. ..... ..... .....",
    '.': "..... ..... ..... ..... ..... .##.. .##..",
    '!': "..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#..",
    '/': "....# ...#. ...#. ..#.. .#... .#... #....",
}

# 16 x 16 sprites: '.' transparent, then colours 1-5 of sprite palette 0.
SPRITE_COLOURS = {'.': 0, 'r': 1, 'o': 2, 'y': 3, 'k': 4, 'w': 5}
SPRITE_LEADER = """
......kkkk......
....kkyyyykk....
...kyywwyyyyk...
..kyywwyyyyyyk..
.kyyywyyyyyyyok.
.kyyyyyyyyyyyok.
kyyyyyyyyyyyyook
kyyyyyyyyyyyoook
koyyyyyyyyyooook
kooyyyyyyyooorrk
.koooyyyooooorrk
.kroooooooooorrk
..krrooooooorrk.
...krrrrrrrrrk..
....kkrrrrrrk...
......kkkkkk....
"""
SPRITE_FOLLOWER = """
.......kk.......
......kwwk......
.....kwyyok.....
....kwyyyyok....
...kwyyyyyyok...
..kwyyyyyyyyok..
.kwyyyyyyyyyyok.
kwyyyyyyyyyyyyok
koyyyyyyyyyyyyrk
.koyyyyyyyyyyrk.
..koyyyyyyyyrk..
...koyyyyyyrk...
....koyyyyrk....
.....korrrk.....
......krrk......
.......kk.......
"""


# 16 x 16 world-map markers in sprite palette 7: a town's banner, and the raiders' flag
# over a town the enemy holds. Sprite tiles $80-$9F (tile $80 and $82 as 16 x 16 pictures).
MARKER_COLOURS = {'.': 0, 'k': 1, 'w': 2, 'b': 3, 'r': 4, 'g': 5}
MARKER_TOWN = """
......kk........
......kwk.......
......kbbk......
......kbbbk.....
......kbbbbk....
......kbbbk.....
......kbbk......
......kbk.......
......kk........
....kkkkkkkk....
...kggggggggk...
..kgwwggggwwgk..
..kgwwggggwwgk..
..kggggkkggggk..
..kggggkkggggk..
..kkkkkkkkkkkk..
"""
MARKER_ENEMY = """
......kk........
......krk.......
......krrk......
......krrrk.....
......krrrrk....
......krrrk.....
......krrk......
......krk.......
......kk........
....kkkkkkkk....
...kkrkkrkkrk...
..krrrrrrrrrrk..
..krkkrrrrkkrk..
..krrrrkkrrrrk..
..krrrrkkrrrrk..
..kkkkkkkkkkkk..
"""


def bgr15(r, g, b):
    return (r & 31) | (g & 31) << 5 | (b & 31) << 10


def planar(pixels, bpp):
    """One 8 x 8 tile (64 colour indices, row-major) in the console's planar format."""
    out = bytearray()
    for pair in range(0, bpp, 2):
        for y in range(8):
            for plane in (pair, pair + 1):
                byte = 0
                for x in range(8):
                    if pixels[y * 8 + x] >> plane & 1:
                        byte |= 0x80 >> x
                out.append(byte)
    return bytes(out)


def font():
    out = bytearray()
    for code in range(0x20, 0x60):
        pix = [0] * 64
        rows = GLYPHS.get(chr(code))
        if rows:
            rows = rows.split()
            assert len(rows) == 7 and all(len(r) == 5 for r in rows), chr(code)
            ink = {(x + 1, y) for y, r in enumerate(rows) for x, c in enumerate(r) if c == '#'}
            for (x, y) in ink:                       # drop shadow first, ink over it
                if x + 1 < 8 and y + 1 < 8:
                    pix[(y + 1) * 8 + x + 1] = 2
            for (x, y) in ink:
                pix[y * 8 + x] = 1
        out += planar(pix, 2)
    return bytes(out)


def bg_layer():
    """Starfield layer for mode 1: tile 0 empty, 1 small star, 2 big star, 3 planet."""
    tiles = [[0] * 64 for _ in range(4)]
    for (x, y, c) in [(3, 3, 1), (4, 3, 2), (3, 4, 2), (4, 4, 1)]:
        tiles[1][y * 8 + x] = c
    for y in range(8):
        for x in range(8):
            d = abs(x - 3.5) + abs(y - 3.5)
            if d < 1.1:
                tiles[2][y * 8 + x] = 1
            elif (x == 3 or x == 4 or y == 3 or y == 4) and d < 3.6:
                tiles[2][y * 8 + x] = 3
            r = math.hypot(x - 3.5, y - 3.5)
            if r < 3.4:
                tiles[3][y * 8 + x] = 5 if x + y < 6 else (6 if r < 2.5 else 7)
    data = b''.join(planar(t, 4) for t in tiles)
    # Deterministic sprinkle of stars over a 32 x 32 map, palette 2.
    seed = 0x1D2F
    tmap = bytearray()
    for i in range(32 * 32):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        r = seed >> 16 & 255
        tile = 1 if r < 30 else 2 if r < 38 else 3 if r < 40 else 0
        entry = tile | 2 << 10
        tmap += bytes((entry & 255, entry >> 8))
    return data, bytes(tmap)


def sprite_sheet(pictures=((0, SPRITE_LEADER), (2, SPRITE_FOLLOWER)), colours=SPRITE_COLOURS):
    """16 x 16 sprites in a sheet of 32 tiles (two rows of 16, as the PPU indexes them)."""
    sheet = [[0] * 64 for _ in range(32)]
    for base, art in pictures:
        rows = art.split()
        assert len(rows) == 16 and all(len(r) == 16 for r in rows)
        for y in range(16):
            for x in range(16):
                tile = base + (x >> 3) + (y >> 3) * 16
                sheet[tile][(y & 7) * 8 + (x & 7)] = colours[rows[y][x]]
    return b''.join(planar(t, 4) for t in sheet)


def mode7():
    """A 128 x 128 tile map of checkered fields and roads, with four 8-bpp tiles."""
    tiles = []
    for kind in range(4):
        t = bytearray(64)
        for y in range(8):
            for x in range(8):
                if kind == 0:
                    c = 48
                elif kind == 1:
                    c = 49 if (x + y) % 7 else 50
                elif kind == 2:
                    c = 51 if 2 <= x <= 5 else 52
                else:
                    c = 53 if (x in (3, 4) or y in (3, 4)) else 52
                t[y * 8 + x] = c
        tiles.append(bytes(t))
    tmap = bytearray()
    for y in range(128):
        for x in range(128):
            road_x, road_y = x % 16 == 0, y % 16 == 0
            if road_x and road_y:
                tile = 3
            elif road_x or road_y:
                tile = 2
            else:
                tile = ((x >> 2) ^ (y >> 2)) & 1
            tmap.append(tile)
    return bytes(tmap), b''.join(tiles)


def palette():
    pal = [0] * 256
    pal[0] = bgr15(2, 2, 8)
    pal[1], pal[2], pal[3] = bgr15(31, 31, 31), bgr15(4, 4, 10), bgr15(31, 28, 8)
    pal[33], pal[34], pal[35] = bgr15(31, 31, 24), bgr15(18, 22, 31), bgr15(10, 14, 28)
    pal[37], pal[38], pal[39] = bgr15(28, 20, 14), bgr15(22, 12, 8), bgr15(12, 6, 6)
    for i, c in enumerate([(4, 14, 4), (8, 20, 6), (12, 24, 8), (20, 16, 10), (14, 10, 6),
                           (30, 30, 26)]):
        pal[48 + i] = bgr15(*c)
    for i, c in enumerate([(28, 6, 4), (31, 16, 4), (31, 28, 10), (3, 2, 4), (31, 31, 31)]):
        pal[129 + i] = bgr15(*c)
    for i, c in enumerate([(3, 2, 4), (31, 31, 31), (8, 14, 31), (31, 6, 4), (24, 20, 6)]):
        pal[241 + i] = bgr15(*c)        # sprite palette 7: the world-map markers
    return b''.join(bytes((c & 255, c >> 8)) for c in pal)


def gradient():
    """HDMA table for colour 0 (mode 3 into $2121: address twice, then the colour word)."""
    out = bytearray()
    steps, lines = 28, 8
    for i in range(steps):
        f = i / (steps - 1)
        c = bgr15(round(2 + 18 * f), round(2 + 4 * f), round(8 + 6 * f))
        out += bytes((lines, 0, 0, c & 255, c >> 8))
    out.append(0)
    return bytes(out)


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    bg_tiles, bg_map = bg_layer()
    m7_map, m7_tiles = mode7()
    sine = bytes(min(255, round(127.5 + 127.5 * math.sin(2 * math.pi * i / 256)))
                 for i in range(256))
    cos = b''.join((round(256 * math.cos(2 * math.pi * i / 256)) & 0xFFFF).to_bytes(2, 'little')
                   for i in range(256))
    files = {
        'font.bin': font(), 'bg_tiles.bin': bg_tiles, 'bg_map.bin': bg_map,
        'sprite_tiles.bin': sprite_sheet(), 'm7_map.bin': m7_map, 'm7_tiles.bin': m7_tiles,
        'palette.bin': palette(), 'sine.bin': sine, 'm7_cos.bin': cos,
        'gradient.bin': gradient(),
        'marker_tiles.bin': sprite_sheet(((0, MARKER_TOWN), (2, MARKER_ENEMY)), MARKER_COLOURS),
    }
    for name, data in files.items():
        with open(os.path.join(outdir, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
