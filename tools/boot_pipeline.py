#!/usr/bin/env python3
"""Layered boot pipeline: patches a cartridge image by a preset manifest before boot.

A preset is <manifests>/<preset>.json:

    {
      "name": "vanilla",
      "description": "...",
      "patches": ["base/some.ips", "base/other.bps"],
      "fixes": {"magic_fix": [...], "crown_fix": [...], "size_table": [...]}
    }

Patch files are named relative to the manifest's folder and applied in order: first the
preset's own, then those of each requested fix (magic, crown, size table). The format is
told by the file's magic: "PATCH" for IPS, "BPS1" for BPS (whose source, target and patch
CRC32 checks must all hold). With nothing to apply the image is copied through unchanged.

Exit status 0 when the output file holds the complete image; 1 (with a message on standard
error and no output file) when a manifest or patch is missing, malformed or does not fit
the image; 2 for a bad command line.
"""

import argparse
import json
import os
import sys
import tempfile
import zlib

# Largest image a patch may produce: the most the program boots (its ROM buffer). A size
# field claiming more is refused at once instead of being built and checked.
MAX_IMAGE = 2 * 1024 * 1024

FIXES = (
    ("enable_magic_fix", "magic_fix"),
    ("enable_crown_fix", "crown_fix"),
    ("enable_size_table", "size_table"),
)


class PatchError(Exception):
    pass


def apply_ips(image, patch):
    """IPS: records of 3-byte offset, 2-byte size and data (size 0: 2-byte run length and
    one fill byte), ended by "EOF" and optionally a 3-byte length to truncate to."""
    out = bytearray(image)
    pos = 5
    while True:
        if pos + 3 > len(patch):
            raise PatchError("IPS patch ends without its EOF marker")
        if patch[pos:pos + 3] == b"EOF":
            pos += 3
            break
        if pos + 5 > len(patch):
            raise PatchError("IPS record header is truncated")
        offset = int.from_bytes(patch[pos:pos + 3], "big")
        size = int.from_bytes(patch[pos + 3:pos + 5], "big")
        pos += 5
        if size == 0:
            if pos + 3 > len(patch):
                raise PatchError("IPS run record is truncated")
            size = int.from_bytes(patch[pos:pos + 2], "big")
            data = patch[pos + 2:pos + 3] * size
            pos += 3
        else:
            if pos + size > len(patch):
                raise PatchError("IPS record data is truncated")
            data = patch[pos:pos + size]
            pos += size
        end = offset + len(data)
        if end > MAX_IMAGE:
            raise PatchError("IPS record writes past %d bytes" % MAX_IMAGE)
        if end > len(out):
            out.extend(bytes(end - len(out)))
        out[offset:end] = data
    if len(patch) - pos == 3:
        truncate = int.from_bytes(patch[pos:pos + 3], "big")
        del out[truncate:]
    elif len(patch) != pos:
        raise PatchError("IPS patch has trailing bytes after EOF")
    return bytes(out)


def _bps_number(patch, pos, end):
    value, shift = 0, 1
    while True:
        if pos >= end:
            raise PatchError("BPS number runs past the end of the patch")
        byte = patch[pos]
        pos += 1
        value += (byte & 0x7F) * shift
        if byte & 0x80:
            return value, pos
        shift <<= 7
        value += shift
        if shift > 1 << 63:
            raise PatchError("BPS number is too long")


def _crc(data):
    return zlib.crc32(data) & 0xFFFFFFFF


def apply_bps(image, patch):
    if len(patch) < 4 + 3 + 12:
        raise PatchError("BPS patch is too short")
    source_crc, target_crc, patch_crc = (
        int.from_bytes(patch[i:i + 4], "little") for i in range(len(patch) - 12, len(patch), 4))
    if _crc(patch[:-4]) != patch_crc:
        raise PatchError("BPS patch checksum mismatch (the patch file is damaged)")
    end = len(patch) - 12
    pos = 4
    source_size, pos = _bps_number(patch, pos, end)
    target_size, pos = _bps_number(patch, pos, end)
    meta_size, pos = _bps_number(patch, pos, end)
    pos += meta_size
    if pos > end:
        raise PatchError("BPS metadata runs past the end of the patch")
    if source_size != len(image) or _crc(image) != source_crc:
        raise PatchError("source checksum mismatch: the patch expects an image of %d bytes "
                         "with CRC32 %08X, got %d bytes with CRC32 %08X"
                         % (source_size, source_crc, len(image), _crc(image)))
    if target_size > MAX_IMAGE:
        raise PatchError("BPS target of %d bytes is too large" % target_size)

    out = bytearray(target_size)
    out_pos = source_rel = target_rel = 0
    while pos < end:
        command, pos = _bps_number(patch, pos, end)
        action, length = command & 3, (command >> 2) + 1
        if out_pos + length > target_size:
            raise PatchError("BPS action writes past the target size")
        if action == 0:  # source read
            if out_pos + length > len(image):
                raise PatchError("BPS source read past the end of the image")
            out[out_pos:out_pos + length] = image[out_pos:out_pos + length]
        elif action == 1:  # target read
            if pos + length > end:
                raise PatchError("BPS target read past the end of the patch")
            out[out_pos:out_pos + length] = patch[pos:pos + length]
            pos += length
        else:
            delta, pos = _bps_number(patch, pos, end)
            delta = -(delta >> 1) if delta & 1 else delta >> 1
            if action == 2:  # source copy
                source_rel += delta
                if source_rel < 0 or source_rel + length > len(image):
                    raise PatchError("BPS source copy outside the image")
                out[out_pos:out_pos + length] = image[source_rel:source_rel + length]
                source_rel += length
            else:  # target copy: byte by byte, the range may overlap what it writes
                target_rel += delta
                if target_rel < 0 or target_rel >= out_pos:
                    raise PatchError("BPS target copy outside the written target")
                for i in range(length):
                    out[out_pos + i] = out[target_rel + i]
                target_rel += length
        out_pos += length
    if out_pos != target_size:
        raise PatchError("BPS patch produced %d of %d target bytes" % (out_pos, target_size))
    if _crc(out) != target_crc:
        raise PatchError("BPS target checksum mismatch")
    return bytes(out)


def apply_patch(image, path):
    try:
        with open(path, "rb") as f:
            patch = f.read()
    except OSError as e:
        raise PatchError("cannot read patch %s: %s" % (path, e.strerror))
    try:
        if patch.startswith(b"PATCH"):
            return apply_ips(image, patch)
        if patch.startswith(b"BPS1"):
            return apply_bps(image, patch)
    except PatchError as e:
        raise PatchError("%s: %s" % (path, e))
    raise PatchError("%s: not an IPS or BPS patch" % path)


def _patch_list(value, what):
    if not isinstance(value, list) or not all(isinstance(p, str) and p for p in value):
        raise PatchError("%s must be a list of patch file names" % what)
    return value


def load_manifest(manifests, preset):
    if not preset or os.sep in preset or preset in (".", "..") or (os.altsep and os.altsep in preset):
        raise PatchError("invalid preset name %r" % preset)
    path = os.path.join(manifests, preset + ".json")
    try:
        with open(path, "r", encoding="utf-8") as f:
            manifest = json.load(f)
    except OSError as e:
        raise PatchError("cannot read manifest %s: %s" % (path, e.strerror))
    except ValueError as e:
        raise PatchError("manifest %s is not valid JSON: %s" % (path, e))
    if not isinstance(manifest, dict):
        raise PatchError("manifest %s must hold a JSON object" % path)
    return path, manifest


def patches_for(manifest_path, manifest, args):
    """The patch files to apply, in order, as paths."""
    base = os.path.dirname(manifest_path)
    names = list(_patch_list(manifest.get("patches", []), "\"patches\""))
    fixes = manifest.get("fixes", {})
    if not isinstance(fixes, dict):
        raise PatchError("\"fixes\" must be an object")
    for flag, key in FIXES:
        if getattr(args, flag):
            if key not in fixes:
                raise PatchError("preset %s offers no %s" % (args.preset, key))
            names += _patch_list(fixes[key], "fix \"%s\"" % key)
    return [os.path.join(base, n) for n in names]


def write_output(path, data):
    # Written under a temporary name and renamed, so a failure leaves no partial output.
    folder = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(dir=folder, prefix=".boot_pipeline.")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


def main(argv=None):
    parser = argparse.ArgumentParser(description="Patch a cartridge image by a preset manifest.")
    parser.add_argument("--rom", required=True, help="input image")
    parser.add_argument("--preset", required=True, help="manifest name (vanilla, tolm_071, ...)")
    parser.add_argument("--out", required=True, help="output image")
    parser.add_argument("--manifests", default=os.path.join("data", "vanilla"),
                        help="folder of the preset manifests")
    parser.add_argument("--enable-magic-fix", action="store_true")
    parser.add_argument("--enable-crown-fix", action="store_true")
    parser.add_argument("--enable-size-table", action="store_true")
    args = parser.parse_args(argv)

    try:
        try:
            with open(args.rom, "rb") as f:
                image = f.read()
        except OSError as e:
            raise PatchError("cannot read image %s: %s" % (args.rom, e.strerror))
        manifest_path, manifest = load_manifest(args.manifests, args.preset)
        for patch in patches_for(manifest_path, manifest, args):
            image = apply_patch(image, patch)
        if not image:
            raise PatchError("the patched image is empty (a patch truncated it to nothing)")
        try:
            write_output(args.out, image)
        except OSError as e:
            raise PatchError("cannot write %s: %s" % (args.out, e.strerror))
    except PatchError as e:
        print("boot_pipeline: error: %s" % e, file=sys.stderr)
        return 1
    print("boot_pipeline: preset %s, %d bytes written" % (args.preset, len(image)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
