// Writes the seed corpus of every fuzzing target: OUT/<target>/<name>, one file a
// seed. Usage: make_seeds OUT [DEMO_ROM]
#include <algorithm>
#include <filesystem>
#include <string>

#include "snes/apu.h"
#include "snes/dsp.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::filesystem::path g_out;

void seed(const char* target, const std::string& name, const FuzzBytes& bytes) {
  const std::filesystem::path dir = g_out / target;
  std::filesystem::create_directories(dir);
  if (!fuzz_write_file((dir / name).string(), bytes.data(), bytes.size())) {
    std::fprintf(stderr, "make_seeds: cannot write %s\n", (dir / name).c_str());
    std::exit(1);
  }
}

FuzzBytes text(const std::string& s) { return FuzzBytes(s.begin(), s.end()); }

FuzzBytes readFile(const char* path) {
  FuzzBytes bytes;
  if (std::FILE* f = std::fopen(path, "rb")) {
    u8 buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  }
  return bytes;
}

// The ROM target's input: a size class and the pattern it repeats, or (0x80) the
// image as it is.
FuzzBytes romInput(u8 mode, const FuzzBytes& image, size_t limit) {
  FuzzBytes in = {mode};
  in.insert(in.end(), image.begin(), image.begin() + static_cast<long>(std::min(limit, image.size())));
  return in;
}

void romSeeds(const char* demoPath) {
  struct Named {
    const char* name;
    FuzzCart cart;
  };
  const Named carts[] = {{"lorom", kFuzzLoRom}, {"hirom", kFuzzHiRom},
                         {"dsp1-lorom", kFuzzDsp1LoRom}, {"dsp1-hirom", kFuzzDsp1HiRom},
                         {"superfx", kFuzzSuperFx}};
  for (const Named& c : carts) seed("rom_fuzz", c.name, romInput(0x80, fuzz_cart_image(c.cart), ~size_t{0}));
  // ExHiROM: the HiROM image repeated to 8 MiB puts its header above 4 MiB too.
  seed("rom_fuzz", "exhirom", romInput(8, fuzz_cart_image(kFuzzHiRom), 0x10000));
  // A copier header in front, and a PAL region.
  FuzzBytes copier(512, 0);
  const FuzzBytes lo = fuzz_cart_image(kFuzzLoRom);
  copier.insert(copier.end(), lo.begin(), lo.end());
  seed("rom_fuzz", "copier-header", romInput(0x80, copier, ~size_t{0}));
  FuzzBytes pal = fuzz_cart_image(kFuzzHiRom);
  pal[0xFFC0 + 25] = 0x02;
  seed("rom_fuzz", "hirom-pal", romInput(0x80, pal, ~size_t{0}));
  const FuzzBytes demo = demoPath != nullptr ? readFile(demoPath) : FuzzBytes{};
  if (!demo.empty()) seed("rom_fuzz", "demo-first-bank", romInput(6, demo, 0x10000));
}

// States of the state target's three machines after a few frames, one of them in
// mode 7 with a voice keyed on.
void stateSeeds() {
  struct Named {
    const char* name;
    FuzzCart cart;
  };
  for (const Named& c : {Named{"lorom", kFuzzLoRom}, Named{"dsp1", kFuzzDsp1LoRom},
                         Named{"superfx", kFuzzSuperFx}}) {
    Snes* snes = fuzz_machine(fuzz_cart_image(c.cart));
    for (int f = 0; f < 3; f++) snes_runFrame(snes);
    seed("state_fuzz", std::string(c.name) + "-frame3", fuzz_save_state(snes));
    snes_write(snes, 0x002105, 0x07);      // mode 7
    snes_write(snes, 0x00211B, 0x00);      // matrix A = $0100
    snes_write(snes, 0x00211B, 0x01);
    snes->apu->dsp->voice[0].keyOn = true;
    if (c.cart == kFuzzSuperFx) {
      snes_write(snes, 0x00301E, 0x00);  // start the coprocessor at $9000
      snes_write(snes, 0x00301F, 0x90);
    }
    snes_runFrame(snes);
    seed("state_fuzz", std::string(c.name) + "-busy", fuzz_save_state(snes));
    snes_free(snes);
  }
}

void iniSeeds() {
  seed("ini_fuzz", "full",
       text("[boot]\nrom_path = varnhold.sfc\nprofile = community\nmagic_ai_fix = true\n"
            "crown_drop_fix = no\nextensible_size_table = 1\nrandomizer_seed = ABCD-1234\n"
            "auto_boot = off\n\n[video]\ndisplay_mode = 2\nfullscreen = yes\nwindow_scale = 3\n"
            "crt_scanlines = on\nvsync = false\n\n[audio]\nmaster_volume = 65\nmute = 0\n\n"
            "[controls]\nmouse_enabled = true\nedge_pan_enabled = true\nedge_pan_speed = 6\n"
            "poi_radar_enabled = false\n"));
  seed("ini_fuzz", "odd",
       text("; comment\n# another\n[ video ]\n  window_scale=99\ndisplay_mode=-5\n[audio\n"
            "master_volume = 100000000000000000000\n=\n[boot]\nprofile=expansion\r\n"
            "rom_path=" + std::string(600, 'x') + "\n"));
}

void sramSeeds() {
  FuzzBytes battery(0x2000);
  for (size_t i = 0; i < battery.size(); i++) battery[i] = static_cast<u8>(i * 7 + 3);
  seed("sram_fuzz", "right-size", battery);
  seed("sram_fuzz", "one-short", FuzzBytes(battery.begin(), battery.end() - 1));
  seed("sram_fuzz", "empty", {});
}

void bootSeeds() {
  const FuzzBytes image = fuzz_cart_image(kFuzzLoRom);
  for (u8 kind = 0; kind < 6; kind++) {
    FuzzBytes in = {kind, static_cast<u8>(kind % 4)};
    in.insert(in.end(), image.begin(), image.begin() + 256);
    seed("boot_readback_fuzz", "kind" + std::to_string(kind), in);
  }
}

void translatorSeeds() {
  // REP #$20; LDA #$1234; SEP #$30; LDX #$12; BEQ +2; JSR $8000; RTS
  seed("translator_fuzz", "widths",
       {0x00, 0x00, 0xF0, 0xC2, 0x20, 0xA9, 0x34, 0x12, 0xE2, 0x30, 0xA2, 0x12, 0xF0, 0x03,
        0x20, 0x00, 0x80, 0x60});
  // PHP; SEP #$20; LDA $10; BNE -4; PLP; RTL (long)
  seed("translator_fuzz", "loop-long", {0x00, 0x00, 0xF1, 0x08, 0xE2, 0x20, 0xA5, 0x10, 0xD0, 0xFA,
                                        0x28, 0x6B});
  FuzzBytes program(0x40, 0xEA);
  fuzz_put_program(program, 0);
  FuzzBytes in = {0x00, 0x00, 0xF0};
  in.insert(in.end(), program.begin(), program.end());
  seed("translator_fuzz", "start-up", in);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_seeds OUT [DEMO_ROM]\n");
    return 2;
  }
  g_out = argv[1];
  fuzz_quiet_stdout();
  romSeeds(argc > 2 ? argv[2] : nullptr);
  stateSeeds();
  iniSeeds();
  sramSeeds();
  bootSeeds();
  translatorSeeds();
  return 0;
}
