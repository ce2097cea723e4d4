#!/usr/bin/env python3
"""Runs tools/boot_pipeline.py as the boot loader does, on small IPS/BPS fixtures."""

import json
import os
import subprocess
import sys
import tempfile
import unittest
import zlib

SOURCE_DIR = os.environ.get(
    "VH_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
SCRIPT = os.path.join(SOURCE_DIR, "tools", "boot_pipeline.py")
SHIPPED_MANIFESTS = os.path.join(SOURCE_DIR, "data", "vanilla")


def crc(data):
    return zlib.crc32(data) & 0xFFFFFFFF


def ips(records, truncate=None):
    """records: (offset, bytes) or (offset, ("rle", count, value))."""
    out = bytearray(b"PATCH")
    for offset, data in records:
        out += offset.to_bytes(3, "big")
        if isinstance(data, tuple):
            _, count, value = data
            out += b"\0\0" + count.to_bytes(2, "big") + bytes([value])
        else:
            out += len(data).to_bytes(2, "big") + data
    out += b"EOF"
    if truncate is not None:
        out += truncate.to_bytes(3, "big")
    return bytes(out)


def bps_number(value):
    out = bytearray()
    while True:
        x = value & 0x7F
        value >>= 7
        if value == 0:
            out.append(0x80 | x)
            return bytes(out)
        out.append(x)
        value -= 1


def bps(source, target, actions, source_crc=None, target_crc=None):
    """actions: ("sread", n), ("tread", bytes), ("scopy", n, delta), ("tcopy", n, delta)."""
    out = bytearray(b"BPS1") + bps_number(len(source)) + bps_number(len(target)) + bps_number(0)
    kinds = {"sread": 0, "tread": 1, "scopy": 2, "tcopy": 3}
    for action in actions:
        kind = action[0]
        length = len(action[1]) if kind == "tread" else action[1]
        out += bps_number(((length - 1) << 2) | kinds[kind])
        if kind == "tread":
            out += action[1]
        elif kind in ("scopy", "tcopy"):
            delta = action[2]
            out += bps_number((abs(delta) << 1) | (1 if delta < 0 else 0))
    out += (crc(source) if source_crc is None else source_crc).to_bytes(4, "little")
    out += (crc(target) if target_crc is None else target_crc).to_bytes(4, "little")
    out += crc(bytes(out)).to_bytes(4, "little")
    return bytes(out)


def claiming_target(source, size):
    """A BPS patch with no actions whose header claims a target of `size` bytes."""
    out = bytearray(b"BPS1") + bps_number(len(source)) + bps_number(size) + bps_number(0)
    out += crc(source).to_bytes(4, "little") + (0).to_bytes(4, "little")
    out += crc(bytes(out)).to_bytes(4, "little")
    return bytes(out)


ROM = bytes((i * 7 + 3) & 0xFF for i in range(256))


class Pipeline(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.rom = os.path.join(self.dir, "in.sfc")
        self.out = os.path.join(self.dir, "out.sfc")
        with open(self.rom, "wb") as f:
            f.write(ROM)

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        return path

    def manifest(self, patches=(), fixes=None, preset="test"):
        body = {"name": preset, "patches": list(patches)}
        if fixes is not None:
            body["fixes"] = fixes
        self.write(os.path.join("m", preset + ".json"), json.dumps(body))

    def run_pipeline(self, preset="test", manifests=None, extra=()):
        if os.path.exists(self.out):
            os.unlink(self.out)
        cmd = [sys.executable, SCRIPT, "--rom", self.rom, "--preset", preset, "--out", self.out,
               "--manifests", manifests or os.path.join(self.dir, "m"), *extra]
        return subprocess.run(cmd, capture_output=True, text=True, timeout=60)

    def output(self):
        with open(self.out, "rb") as f:
            return f.read()

    def assert_refused(self, result, message):
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(message, result.stderr)
        self.assertFalse(os.path.exists(self.out), "no output may be left after a failure")


class ShippedPresets(Pipeline):
    def test_every_shipped_preset_copies_the_image_through(self):
        cases = [("vanilla", []),
                 ("vanilla", ["--enable-magic-fix", "--enable-crown-fix", "--enable-size-table"]),
                 ("tolm_071", ["--enable-crown-fix"]),
                 ("class_expansion", [])]
        for preset, flags in cases:
            with self.subTest(preset=preset, flags=flags):
                r = self.run_pipeline(preset, SHIPPED_MANIFESTS, flags)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.output(), ROM)

    def test_class_expansion_offers_no_fixes(self):
        r = self.run_pipeline("class_expansion", SHIPPED_MANIFESTS, ["--enable-magic-fix"])
        self.assert_refused(r, "offers no magic_fix")


class Ips(Pipeline):
    def test_records(self):
        cases = [
            ("plain record", ips([(0x10, b"\xAA\xBB")]),
             ROM[:0x10] + b"\xAA\xBB" + ROM[0x12:]),
            ("run record", ips([(0x20, ("rle", 4, 0x5A))]),
             ROM[:0x20] + b"\x5A" * 4 + ROM[0x24:]),
            ("record past the end grows the image with zeros", ips([(0x102, b"\x01")]),
             ROM + b"\0\0\x01"),
            ("truncation after EOF", ips([(0, b"\xFF")], truncate=0x80), b"\xFF" + ROM[1:0x80]),
            ("later record wins", ips([(5, b"\x01"), (5, b"\x02")]),
             ROM[:5] + b"\x02" + ROM[6:]),
        ]
        for name, patch, expected in cases:
            with self.subTest(name):
                self.write("m/p/a.ips", patch)
                self.manifest(["p/a.ips"])
                r = self.run_pipeline()
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.output(), expected)

    def test_malformed_patches_are_refused(self):
        good = ips([(0x10, b"\xAA\xBB")])
        cases = [
            ("no EOF", good[:-3], "without its EOF"),
            ("cut inside a record header", b"PATCH\x00\x00\x10\x00", "header is truncated"),
            ("cut inside record data", b"PATCH\x00\x00\x10\x00\x08\x01\x02EOF", "data is truncated"),
            ("junk after EOF", good + b"\x01", "trailing bytes"),
            ("neither IPS nor BPS", b"garbage", "not an IPS or BPS patch"),
            ("truncation to nothing", ips([], truncate=0), "image is empty"),
            ("record past the largest image", ips([(0x1FFFFF, b"\x01\x02")]), "writes past"),
        ]
        for name, patch, message in cases:
            with self.subTest(name):
                self.write("m/p/bad.ips", patch)
                self.manifest(["p/bad.ips"])
                self.assert_refused(self.run_pipeline(), message)


class Bps(Pipeline):
    TARGET = b"HEAD" + ROM[:100] + ROM[200:210] + b"ABABABAB" + ROM[122:158]
    ACTIONS = [("tread", b"HEAD"), ("scopy", 100, 0), ("scopy", 10, 100), ("tread", b"AB"),
               ("tcopy", 6, 114), ("sread", 36)]

    def test_all_four_actions_rebuild_the_target(self):
        self.manifest(["p/a.bps"])
        self.write("m/p/a.bps", bps(ROM, self.TARGET, self.ACTIONS))
        r = self.run_pipeline()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.output(), self.TARGET)

    def test_checks_refuse_the_patch(self):
        good = bps(ROM, self.TARGET, self.ACTIONS)
        damaged = bytearray(good)
        damaged[6] ^= 0x01
        cases = [
            ("source checksum", bps(ROM, self.TARGET, self.ACTIONS, source_crc=crc(ROM) ^ 1),
             "source checksum mismatch"),
            ("source size", bps(ROM + b"x", self.TARGET, self.ACTIONS, source_crc=crc(ROM)),
             "source checksum mismatch"),
            ("target checksum", bps(ROM, self.TARGET, self.ACTIONS, target_crc=0),
             "target checksum mismatch"),
            ("patch checksum", bytes(damaged), "patch checksum mismatch"),
            ("too short", b"BPS1\x80", "too short"),
            ("source copy out of the image", bps(ROM, ROM[:8], [("scopy", 8, 300)]),
             "source copy outside"),
            ("target copy ahead of the output", bps(ROM, ROM[:8], [("tcopy", 8, 0)]),
             "target copy outside"),
            ("fewer bytes than the target size",
             bps(ROM, self.TARGET, self.ACTIONS[:-1]), "target bytes"),
            # A 31-byte patch claiming a 64 MiB target: refused by its size, not built.
            ("target larger than any image", claiming_target(ROM, 64 * 1024 * 1024), "too large"),
        ]
        for name, patch, message in cases:
            with self.subTest(name):
                self.manifest(["p/bad.bps"])
                self.write("m/p/bad.bps", patch)
                self.assert_refused(self.run_pipeline(), message)


class Manifests(Pipeline):
    def test_patches_then_fixes_apply_in_order(self):
        # Each BPS step only accepts the image the previous step produced, so any other order
        # fails its source check.
        step1 = ips([(0, b"\x01")])
        after1 = b"\x01" + ROM[1:]
        after2 = after1[:1] + b"\x02" + after1[2:]
        after3 = after2[:2] + b"\x03" + after2[3:]
        after4 = after3[:3] + b"\x04" + after3[4:]
        self.write("m/base.ips", step1)
        self.write("m/magic.bps", bps(after1, after2, [("sread", 1), ("tread", b"\x02"), ("sread", 254)]))
        self.write("m/crown.bps", bps(after2, after3, [("sread", 2), ("tread", b"\x03"), ("sread", 253)]))
        self.write("m/size.bps", bps(after3, after4, [("sread", 3), ("tread", b"\x04"), ("sread", 252)]))
        self.manifest(["base.ips"], {"magic_fix": ["magic.bps"], "crown_fix": ["crown.bps"],
                                     "size_table": ["size.bps"]})
        r = self.run_pipeline(extra=["--enable-size-table", "--enable-magic-fix", "--enable-crown-fix"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.output(), after4)

        r = self.run_pipeline(extra=["--enable-crown-fix"])
        self.assert_refused(r, "source checksum mismatch")

    def test_bad_manifests_and_requests(self):
        cases = [
            ("missing manifest", None, "absent", [], "cannot read manifest"),
            ("not JSON", "{nope", "test", [], "not valid JSON"),
            ("not an object", "[1, 2]", "test", [], "must hold a JSON object"),
            ("patches not a list", '{"patches": "a.ips"}', "test", [], "list of patch file names"),
            ("missing patch file", '{"patches": ["gone.ips"]}', "test", [], "cannot read patch"),
            ("fix not offered", '{"patches": []}', "test", ["--enable-crown-fix"], "offers no crown_fix"),
            ("preset escaping the folder", '{"patches": []}', "../m/test", [], "invalid preset"),
        ]
        for name, body, preset, flags, message in cases:
            with self.subTest(name):
                if body is not None:
                    self.write("m/test.json", body)
                self.assert_refused(self.run_pipeline(preset, extra=flags), message)

    def test_hostile_files_and_names_are_refused_in_one_line(self):
        # What a downloaded folder could hold: a FIFO (waited on for good), an endless device,
        # names and links leaving the folder, a manifest nested until the parser gives up.
        outside = self.write("outside.ips", ips([(0, b"\x99")]))
        os.makedirs(os.path.join(self.dir, "m"), exist_ok=True)
        os.mkfifo(os.path.join(self.dir, "m", "pipe.ips"))
        os.symlink("/dev/zero", os.path.join(self.dir, "m", "zero.ips"))
        os.symlink(outside, os.path.join(self.dir, "m", "link.ips"))
        os.makedirs(os.path.join(self.dir, "m", "sub"))
        cases = [
            ("a FIFO as a patch", ["pipe.ips"], "not a regular file"),
            ("/dev/zero as a patch", ["zero.ips"], "leads out of the manifest folder"),
            ("an absolute name", [outside], "leaves the manifest folder"),
            ("a .. name", ["../outside.ips"], "leaves the manifest folder"),
            ("a .. inside a name", ["sub/../../outside.ips"], "leaves the manifest folder"),
            ("a link out of the folder", ["link.ips"], "leads out of the manifest folder"),
            ("a folder as a patch", ["sub"], "not a regular file"),
        ]
        for name, patches, message in cases:
            with self.subTest(name):
                self.manifest(patches)
                r = self.run_pipeline()
                self.assert_refused(r, message)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
        for name, body, message in [
                ("deep nesting", "[" * 100000 + "]" * 100000, "nested more than"),
                ("deep nesting in a value", '{"patches": [], "x": ' + "[" * 5000 + "]" * 5000 + "}",
                 "nested more than"),
                ("a huge manifest", " " * (2 * 1024 * 1024) + "{}", "too large")]:
            with self.subTest(name):
                self.write("m/test.json", body)
                r = self.run_pipeline()
                self.assert_refused(r, message)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)

    def test_missing_or_endless_input_image_fails(self):
        self.manifest([])
        os.unlink(self.rom)
        self.assert_refused(self.run_pipeline(), "cannot read image")
        for name, make in [("/dev/zero", lambda: os.symlink("/dev/zero", self.rom)),
                           ("a FIFO", lambda: os.mkfifo(self.rom))]:
            with self.subTest(name):
                if os.path.lexists(self.rom):
                    os.unlink(self.rom)
                make()
                self.assert_refused(self.run_pipeline(), "not a regular file")

    def test_incomplete_command_line_is_a_usage_error(self):
        r = subprocess.run([sys.executable, SCRIPT, "--rom", self.rom], capture_output=True,
                           text=True, timeout=60)
        self.assertEqual(r.returncode, 2)


def load_pipeline_module():
    import importlib.util
    spec = importlib.util.spec_from_file_location("boot_pipeline", SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class Mutations(Pipeline):
    """Damaged patches, made by random mutation of valid ones: the pipeline either applies
    them or refuses with its own error, and a refusal never leaves an output file."""

    CASES = 1500        # per run, with a fixed seed so a finding reproduces
    TIME_LIMIT = 60.0   # seconds; the loop stops early rather than stall the suite

    def mutate(self, random, patch):
        data = bytearray(patch)
        for _ in range(random.randint(1, 4)):
            kind = random.randrange(4)
            if kind == 0 and data:
                data[random.randrange(len(data))] = random.randrange(256)
            elif kind == 1 and data:
                del data[random.randrange(len(data)):][:random.randint(1, 8)]
            elif kind == 2:
                at = random.randrange(len(data) + 1)
                data[at:at] = bytes(random.randrange(256) for _ in range(random.randint(1, 8)))
            elif data:
                data = data[:random.randrange(len(data))]
        # Half the BPS mutants get a fresh patch checksum, so the deeper checks are reached.
        if data.startswith(b"BPS1") and len(data) >= 16 and random.randrange(2):
            data[-4:] = crc(bytes(data[:-4])).to_bytes(4, "little")
        return bytes(data)

    def test_mutated_patches_apply_or_are_refused_cleanly(self):
        import random as random_module
        import time
        module = load_pipeline_module()
        random = random_module.Random(20261215)
        seeds = [
            ips([(0x10, b"abc"), (0x40, ("rle", 30, 0xEE)), (0xFF, b"z")]),
            ips([(0x20, b"\x01\x02")], truncate=0x80),
            bps(ROM, Bps.TARGET, Bps.ACTIONS),
        ]
        # The seeds themselves are valid, or the mutants would test nothing.
        for seed in seeds:
            self.assertIsInstance(module.apply_ips(ROM, seed) if seed.startswith(b"PATCH")
                                  else module.apply_bps(ROM, seed), (bytes, bytearray))
        self.manifest(["p.bin"])
        applied = refused = 0
        deadline = time.monotonic() + self.TIME_LIMIT
        for case in range(self.CASES):
            if time.monotonic() > deadline:
                break
            patch = self.mutate(random, seeds[case % len(seeds)])
            self.write(os.path.join("m", "p.bin"), patch)
            if os.path.exists(self.out):
                os.unlink(self.out)
            try:
                image = module.apply_patch(ROM, os.path.join(self.dir, "m", "p.bin"))
            except module.PatchError:
                image = None
            except Exception as e:  # anything else is a finding
                self.fail("case %d: %r on patch %s" % (case, e, patch.hex()))
            with open(os.devnull, "w") as quiet:
                stderr, stdout = sys.stderr, sys.stdout
                sys.stderr = sys.stdout = quiet
                try:
                    status = module.main(["--rom", self.rom, "--preset", "test", "--out", self.out,
                                          "--manifests", os.path.join(self.dir, "m")])
                finally:
                    sys.stderr, sys.stdout = stderr, stdout
            if image is None:
                refused += 1
                self.assertEqual(status, 1, "case %d" % case)
                self.assertFalse(os.path.exists(self.out), "case %d left an output" % case)
            else:
                applied += 1
                self.assertEqual(status, 0, "case %d" % case)
                self.assertEqual(self.output(), bytes(image), "case %d" % case)
            self.assertEqual(sorted(os.listdir(self.dir)), ["in.sfc", "m"] +
                             (["out.sfc"] if image is not None else []), "case %d" % case)
        # Both outcomes were reached, or the mutation is too weak or too strong to mean much.
        self.assertGreater(applied, 0)
        self.assertGreater(refused, 0)


if __name__ == "__main__":
    unittest.main()
