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

Every file is read as the program reads what a user hands it: regular files only (a FIFO or
a device is refused, never waited on) and no larger than its kind can be. Patch names stay
inside the manifest's folder: an absolute name, a ".." part or a link leading out of it is
refused. A manifest nested deeper than a preset needs is refused before it is parsed.

Exit status 0 when the output file holds the complete image; 1 (with one line on standard
error and no output file) when a manifest or patch is missing, malformed or does not fit
the image, or on any other failure; 2 for a bad command line (one line too).
"""

import argparse
import json
import os
import stat
import sys
import tempfile
import zlib

# Largest image a patch may produce: the most the program boots (its ROM buffer). A size
# field claiming more is refused at once instead of being built and checked.
MAX_IMAGE = 2 * 1024 * 1024
# The largest patch read: an IPS patch rewriting every byte of the largest image, records
# and all, stays far below it.
MAX_PATCH = 16 * 1024 * 1024
# A manifest is a small object of lists; anything near these is not one.
MAX_MANIFEST = 1024 * 1024
MAX_NESTING = 16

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


def read_bounded(path, cap, what):
    """The whole regular file at `path`, at most `cap` bytes. The open never waits (a FIFO
    without a writer is refused) and the size is checked before anything is read; reading
    stops one byte past the cap whatever the file does meanwhile."""
    flags = os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0) | getattr(os, "O_CLOEXEC", 0)
    try:
        fd = os.open(path, flags)
    except OSError as e:
        raise PatchError("cannot read %s %s: %s" % (what, path, e.strerror))
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            raise PatchError("cannot read %s %s: not a regular file" % (what, path))
        if info.st_size > cap:
            raise PatchError("%s %s is too large (%d bytes, at most %d)" % (what, path, info.st_size, cap))
        chunks, total = [], 0
        while total <= cap:
            chunk = os.read(fd, min(1 << 20, cap + 1 - total))
            if not chunk:
                break
            chunks.append(chunk)
            total += len(chunk)
        if total > cap:
            raise PatchError("%s %s is too large (more than %d bytes)" % (what, path, cap))
        return b"".join(chunks)
    except OSError as e:
        raise PatchError("cannot read %s %s: %s" % (what, path, e.strerror))
    finally:
        os.close(fd)


def apply_patch(image, path):
    patch = read_bounded(path, MAX_PATCH, "patch")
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
    data = read_bounded(path, MAX_MANIFEST, "manifest")
    try:
        text = data.decode("utf-8")
        if nesting_depth(text) > MAX_NESTING:
            raise PatchError("manifest %s is nested more than %d levels deep" % (path, MAX_NESTING))
        manifest = json.loads(text)
    except (ValueError, RecursionError) as e:
        raise PatchError("manifest %s is not valid JSON: %s" % (path, e))
    if not isinstance(manifest, dict):
        raise PatchError("manifest %s must hold a JSON object" % path)
    return path, manifest


def nesting_depth(text):
    """The deepest nesting of arrays and objects in JSON text (strings skipped)."""
    depth = deepest = 0
    in_string = escaped = False
    for c in text:
        if in_string:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c in "[{":
            depth += 1
            deepest = max(deepest, depth)
        elif c in "]}":
            depth -= 1
    return deepest


def confined(base, name):
    """The path of patch `name` inside the manifest folder `base`; an absolute name, a ".."
    part, or a link that leads out of the folder is refused."""
    parts = name.replace("\\", "/").split("/")
    if os.path.isabs(name) or os.path.splitdrive(name)[0] or name.startswith(("/", "\\")) or ".." in parts:
        raise PatchError("patch name %r leaves the manifest folder" % name)
    path = os.path.join(base, name)
    root = os.path.realpath(base or ".")
    real = os.path.realpath(path)
    try:
        inside = os.path.commonpath([root, real]) == root
    except ValueError:  # another drive
        inside = False
    if not inside:
        raise PatchError("patch %r leads out of the manifest folder" % name)
    return path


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
    return [confined(base, n) for n in names]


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


class OneLineParser(argparse.ArgumentParser):
    def error(self, message):
        self.exit(2, "boot_pipeline: error: %s\n" % message)


def main(argv=None):
    parser = OneLineParser(description="Patch a cartridge image by a preset manifest.")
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
        image = read_bounded(args.rom, MAX_IMAGE, "image")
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
    except Exception as e:  # anything else is one line too, never a traceback
        print("boot_pipeline: error: %s: %s" % (type(e).__name__, str(e).splitlines()[0] if str(e) else ""),
              file=sys.stderr)
        return 1
    print("boot_pipeline: preset %s, %d bytes written" % (args.preset, len(image)))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(130)
