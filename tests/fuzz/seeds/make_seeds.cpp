// Writes the seed corpus of every fuzzing target: OUT/<target>/<name>, one file a
// seed. Usage: make_seeds OUT [DEMO_ROM]
#include <algorithm>
#include <filesystem>
#include <string>

#include "port/replay.h"
#include "port/save_slots.h"
#include "snes/apu.h"
#include "snes/dsp.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Builds example inputs in memory, laid out the way each target reads them, and stores them under
// the output folder. main sets that folder before it runs the builders one after another, and they
// share no other state. Where a target takes a leading mode or flag byte, the builder puts it in
// front of the image, slot file or recording. Every file goes out through seed, which ends the
// program at the first one it cannot write.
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

// A file that cannot be opened gives an empty result, the same as an empty file, and romSeeds then
// leaves out the demo seed without an error.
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
  // The limit is clamped to the image's size, so ~0 takes the whole image.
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
  // The load path takes files as they are: the demo cartridge (whose routines the build
  // translated), with and without a copier header, and the small images.
  if (!demo.empty()) {
    seed("load_fuzz", "demo", demo);
    FuzzBytes headed(512, 0);
    headed.insert(headed.end(), demo.begin(), demo.end());
    seed("load_fuzz", "demo-copier-header", headed);
  }
  for (const Named& c : carts) seed("load_fuzz", c.name, fuzz_cart_image(c.cart));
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
    snes->apu->dsp->newKon = 0x01;  // voice 0 keyed on at the next poll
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
  // The switches use different spellings of on and off: true, yes, on and 1 against false, no, off
  // and 0.
  seed("ini_fuzz", "full",
       text("[boot]\nrom_path = varnhold.sfc\nprofile = community\nmagic_ai_fix = true\n"
            "crown_drop_fix = no\nextensible_size_table = 1\nrandomizer_seed = ABCD-1234\n"
            "auto_boot = off\n\n[video]\ndisplay_mode = 2\nfullscreen = yes\nwindow_scale = 3\n"
            "crt_scanlines = on\nvsync = false\n\n[audio]\nmaster_volume = 65\nmute = 0\n\n"
            "[controls]\nmouse_enabled = true\nedge_pan_enabled = true\nedge_pan_speed = 6\n"
            "poi_radar_enabled = false\n"));
  // Broken syntax and extreme values: a section without its closing bracket, a line with no key, a
  // scale of 99 where the target allows 1 to 4, a volume too large for 64 bits and a 600-character
  // path.
  seed("ini_fuzz", "odd",
       text("; comment\n# another\n[ video ]\n  window_scale=99\ndisplay_mode=-5\n[audio\n"
            "master_volume = 100000000000000000000\n=\n[boot]\nprofile=expansion\r\n"
            "rom_path=" + std::string(600, 'x') + "\n"));
}

void sramSeeds() {
  FuzzBytes battery(0x2000);
  // The factor 7 is odd, so every 256-byte stretch holds each byte value once. It starts 3, 10,
  // 17.
  for (size_t i = 0; i < battery.size(); i++) battery[i] = static_cast<u8>(i * 7 + 3);
  seed("sram_fuzz", "right-size", battery);
  seed("sram_fuzz", "one-short", FuzzBytes(battery.begin(), battery.end() - 1));
  seed("sram_fuzz", "empty", {});
}

void bootSeeds() {
  const FuzzBytes image = fuzz_cart_image(kFuzzLoRom);
  for (u8 kind = 0; kind < 6; kind++) {
    // The second byte runs 0, 1, 2, 3, 0, 1 over the six kinds.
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
  // The fill is NOP; the start-up program covers the first 24 of the 64 bytes.
  FuzzBytes program(0x40, 0xEA);
  fuzz_put_program(program, 0);
  FuzzBytes in = {0x00, 0x00, 0xF0};
  in.insert(in.end(), program.begin(), program.end());
  seed("translator_fuzz", "start-up", in);
}

void keymapSeeds() {
  seed("keymap_fuzz", "bindings",
       text("[keys]\nb = Z, X\na = Shift+Space\nstart = Return\nsave_slot = Ctrl+Alt+F2\n"
            "previous_slot = Shift+F3\nrewind = `\nfast_forward = Right Alt\n\n[pad]\n"
            "dead_zone = 40\nup = dpup, -lefty\nright = +leftx\nl = leftshoulder\n"
            "menu = back, guide\n"));
  // Separators and comment characters stand as key names here, next to repeated keys, an unknown
  // action and an 80-character name. Whatever the map keeps of these must build the same map
  // again.
  seed("keymap_fuzz", "odd",
       text("[keys]\nb = Keypad +, ;, #, ,, Shift+\nnot_an_action = Z\ny = NoSuchKey\n"
            "x = Z, Z, z, X, C, V, B, N\n[pad]\ndead_zone = 200\na = +nothing\nb = -\n"
            "select = " + std::string(80, 'a') + "\n"));
}

// A slot file and a recording of the machine the slot and recording targets wait with.
void slotAndReplaySeeds() {
  Snes* snes = fuzz_slot_machine();
  u16 thumb[kVhThumbPixels];
  for (int i = 0; i < kVhThumbPixels; i++) thumb[i] = static_cast<u16>(i * 37);
  const FuzzBytes state = fuzz_save_state(snes);
  const std::vector<u8> slot = vh_slot_encode(VhSlotHeader{vh_cart_id(snes), 3}, thumb, state.data(), state.size());
  // Flag 0 leaves the file as it is, 1 has the target rewrite the closing CRC32, and 3 also
  // restores the battery RAM.
  for (u8 flags : {u8{0}, u8{1}, u8{3}}) {
    FuzzBytes in = {flags};
    in.insert(in.end(), slot.begin(), slot.end());
    seed("slot_fuzz", "slot-flags" + std::to_string(flags), in);
  }
  // Files the target composes from the machine's own state: unchanged, and with a few
  // bytes changed at the start, in the middle and at the end of the state.
  FuzzBytes composed = {4};
  // The header alone is enough: the target adds its own thumbnail and state and overwrites the
  // three lengths.
  composed.insert(composed.end(), slot.begin(), slot.begin() + kVhSlotHeaderSize);
  seed("slot_fuzz", "composed-unchanged", composed);
  const size_t thumbBytes = kVhThumbPixels * 2;
  // Offsets count from the start of the thumbnail, so places in the state are shifted by its size.
  // The last one is the final byte of the contents, still in range before the target's modulo.
  for (size_t at : {thumbBytes + 20, thumbBytes + state.size() / 2, thumbBytes + state.size() - 1}) {
    // One change is a 24-bit offset, low byte first, and the new value: offset $012345 becomes 45
    // 23 01 5A.
    composed.insert(composed.end(), {u8(at), u8(at >> 8), u8(at >> 16), 0x5A});
  }
  seed("slot_fuzz", "composed-changed", composed);

  VhRecording rec;
  vh_replay_record_start(&rec, snes, true);
  for (int f = 0; f < 6; f++) {
    VhFrameInput input{};
    input.buttons[0] = static_cast<u16>(1u << f);
    // The frames carry 0, 1, 2, 0, 1, 2 pokes. Addresses step by 8 a frame, so none overlap: frame
    // 2 writes $110 and $111.
    input.poke_count = f % 3;
    for (int i = 0; i < input.poke_count; i++) input.pokes[i] = VhWramPoke{static_cast<u32>(0x100 + f * 8 + i), u8(f)};
    // Apply, record, then run: playback also applies a frame's input before running it.
    vh_frame_input_apply(snes, &input);
    vh_replay_record_frame(&rec, snes, &input);
    snes_runFrame(snes);
    // The state is taken after frame 3 has run, so it falls between the inputs of frames 3 and 4.
    if (f == 3) vh_replay_record_state(&rec, snes);
  }
  const std::vector<u8> file = vh_replay_encode(&rec);
  for (u8 flags : {u8{0}, u8{1}}) {
    FuzzBytes in = {flags};
    in.insert(in.end(), file.begin(), file.end());
    seed("replay_fuzz", "recording-flags" + std::to_string(flags), in);
  }
  FuzzBytes events = {2};
  // After the 56-byte header come the raw events, not the compressed ones in the file, because
  // flag 2 makes the target compress them and fill in both lengths.
  events.insert(events.end(), file.begin(), file.begin() + 56);
  events.insert(events.end(), rec.events.begin(), rec.events.end());
  seed("replay_fuzz", "recording-composed", events);
  snes_free(snes);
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
  keymapSeeds();
  slotAndReplaySeeds();
  return 0;
}
