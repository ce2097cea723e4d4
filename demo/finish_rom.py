#!/usr/bin/env python3
"""Turns the linked banks into the final cartridge image: pads to 1.5 MiB and writes the
internal header's checksum and complement.

Usage: finish_rom.py LINKED.bin OUT.sfc

The checksum is the 16-bit sum of the image as the console sees it: a 1.5 MiB image is
mirrored to 2 MiB with its last 512 KiB repeated, so those bytes count twice.
"""
import sys

IMAGE_SIZE = 0x180000
HEADER = 0x7FC0          # LoROM: bank 0's $FFC0
CHECK_COMPLEMENT = HEADER + 28
CHECKSUM = HEADER + 30


def checksum(image):
    total = sum(image) + sum(image[0x100000:])
    return total & 0xFFFF


def main():
    src, dst = sys.argv[1], sys.argv[2]
    with open(src, 'rb') as f:
        image = bytearray(f.read())
    if len(image) > IMAGE_SIZE or len(image) <= CHECKSUM + 1:
        sys.exit(f"finish_rom.py: linked image of {len(image)} bytes does not fit")
    image += bytes(IMAGE_SIZE - len(image))
    # With complement $FFFF and checksum 0 the two fields add the same to the sum as any
    # valid pair, so the sum can be taken before they are filled in.
    image[CHECK_COMPLEMENT:CHECKSUM + 2] = b'\xff\xff\x00\x00'
    cs = checksum(image)
    image[CHECK_COMPLEMENT:CHECK_COMPLEMENT + 2] = (cs ^ 0xFFFF).to_bytes(2, 'little')
    image[CHECKSUM:CHECKSUM + 2] = cs.to_bytes(2, 'little')
    assert checksum(image) == cs
    with open(dst, 'wb') as f:
        f.write(image)


if __name__ == '__main__':
    main()
