/*
 * Emulates the DSP-1 maths unit as a byte-wide port: a command byte, then parameter words, then
 * result words, low byte first. dsp1_write collects the parameters and calls execute on the last
 * byte; dsp1_read hands out the results, with a phase in Dsp1State tracking the exchange. Commands
 * $01, $11, $21 and $02 store attitudes and a camera that later commands use, so they have to come
 * first. The raster command $0A differs in that it keeps producing result sets until another byte
 * is written. Calculations run in double and become 16-bit words at the end.
 */
#include "snes/dsp1.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "snes/statehandler.h"

static_assert(sizeof(Dsp1State) == 74, "save states store the DSP-1 record as 74 raw bytes");
static_assert(std::endian::native == std::endian::little,
              "the raw DSP-1 record in save states is little-endian");


// The usual round is command, parameters, results, command; commands without results skip the
// third step. The numbers are stored in save states, and dsp1_checkState relies on PHASE_RASTER
// being the highest.
enum : u8 {
  PHASE_COMMAND = 0,
  PHASE_PARAMS = 1,
  PHASE_RESULTS = 2,
  PHASE_RASTER = 3,
};

struct CommandShape {
  u8 params;   // 0: not a command the unit knows
  u8 results;
};

// Parameter and result word counts of commands $00-$38; anything else is dropped.
static constexpr CommandShape kCommands[0x39] = {
    {2, 1}, {4, 0}, {7, 4}, {3, 3}, {2, 2}, {0, 0}, {3, 3}, {0, 0},  // $00-$07
    {3, 2}, {0, 0}, {1, 4}, {3, 1}, {3, 2}, {3, 3}, {2, 2}, {1, 1},  // $08-$0F
    {2, 2}, {4, 0}, {0, 0}, {3, 3}, {6, 3}, {0, 0}, {0, 0}, {0, 0},  // $10-$17
    {4, 1}, {0, 0}, {0, 0}, {3, 1}, {6, 3}, {3, 3}, {0, 0}, {0, 0},  // $18-$1F
    {2, 1}, {4, 0}, {0, 0}, {3, 3}, {0, 0}, {0, 0}, {0, 0}, {0, 0},  // $20-$27
    {3, 1}, {0, 0}, {0, 0}, {3, 1}, {0, 0}, {3, 3}, {0, 0}, {1, 1},  // $28-$2F
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},  // $30-$37
    {4, 1},                                                          // $38
};

// Double to result word: rounded down, saturated, NaN as 0.
static i16 toWord(double x) {
  // NaN would pass both range tests below, and converting it to i16 is undefined.
  if (std::isnan(x)) return 0;
  x = std::floor(x);
  if (x > 32767.0) return 32767;
  if (x < -32768.0) return -32768;
  return static_cast<i16>(x);
}

// Keeps a divisor away from zero, preserving its sign.
static double guard(double x) {
  // The quotient becomes huge instead of infinite, and toWord then saturates it. Zero of either
  // sign counts as positive.
  if (std::fabs(x) < 1e-9) return x >= 0 ? 1e-9 : -1e-9;
  return x;
}

// Double to a 32-bit integer the way an x86 truncating conversion does it:
// NaN and out-of-range values give the "integer indefinite" $80000000.
static i32 toInt(double x) {
  // Written as a negated range test so that NaN, which fails both comparisons, takes this branch
  // as well.
  if (!(x >= -2147483648.0 && x < 2147483648.0)) return INT32_MIN;
  return static_cast<i32>(x);
}

// 65536 angle units per turn.
static double radians(double angle) { return angle * std::numbers::pi / 32768.0; }

struct Vec3 {
  double v[3];
};

static double dot(const Vec3& a, const Vec3& b) {
  return a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2];
}

// The old coordinates are copied first because the second assignment still needs them. A quarter
// turn (16384) maps y to z and z to -y; a negated angle undoes the rotation.
static void rotateX(Vec3& p, double angle) {
  const double s = std::sin(radians(angle)), c = std::cos(radians(angle));
  const double y = p.v[1], z = p.v[2];
  p.v[1] = c * y + s * z;
  p.v[2] = c * z - s * y;
}

static void rotateY(Vec3& p, double angle) {
  const double s = std::sin(radians(angle)), c = std::cos(radians(angle));
  const double x = p.v[0], z = p.v[2];
  p.v[0] = c * x - s * z;
  p.v[2] = c * z + s * x;
}

static void rotateZ(Vec3& p, double angle) {
  const double s = std::sin(radians(angle)), c = std::cos(radians(angle));
  const double x = p.v[0], y = p.v[1];
  p.v[0] = c * x + s * y;
  p.v[1] = c * y - s * x;
}

// The camera's view frame, derived from the values of command $02.
struct Camera {
  // sa and ca are the sine and cosine of aas, sc and cc those of the limited azs. a, b and c are
  // perpendicular unit vectors: depth, sideways and vertical.
  double sa, ca, sc, cc;
  Vec3 a, b, c, eye;
  double horizon;
};

// Rebuilt from the stored values at each use, so nothing has to be refreshed after command $02 or
// a loaded state.
static Camera camera(const Dsp1State& dsp) {
  Camera cam;
  const double aas = radians(dsp.aas);
  const double azs = radians(dsp.azs);
  // The tilt used for the view vectors stops short of looking straight down.
  const double azClamped = radians(dsp.azs < 14540 ? dsp.azs : 14540);
  cam.sa = std::sin(aas);
  cam.ca = std::cos(aas);
  // The eye position uses the full tilt, unlike the view vectors, so it keeps moving beyond the
  // limit.
  const double sz = std::sin(azs), cz = std::cos(azs);
  cam.sc = std::sin(azClamped);
  cam.cc = std::cos(azClamped);
  cam.a = {{cam.sc * cam.sa, -cam.ca * cam.sc, -cam.cc}};
  cam.b = {{cam.ca, cam.sa, 0.0}};
  cam.c = {{cam.sa * cam.cc, -cam.ca * cam.cc, cam.sc}};
  const double lfe = dsp.lfe;
  // Steps back from the point (fx, fy, fz) by lfe, against the unlimited view direction.
  cam.eye = {{dsp.fx - cam.sa * lfe * sz, dsp.fy + cam.ca * lfe * sz, dsp.fz + lfe * cz}};
  // Makes up for the limited tilt. For tilts from 1 to 14540 both terms agree and it is 0; at
  // 16384 with les 256 it is about 0.179 * 256 = 45.
  cam.horizon = (cam.cc / cam.sc - cz / guard(sz)) * dsp.les;
  return cam;
}

// Produces the four words for the line in rasterVs. With aas 0 they are t, 0, 0 and t / cc, where
// 256 stands for a factor of one.
static void computeRaster(Dsp1State& dsp) {
  const Camera cam = camera(dsp);
  const double q = guard(dsp.rasterVs * cam.sc + dsp.les * cam.cc);
  const double t = cam.eye.v[2] * 256.0 / q;
  // Only positive tilts are limited, so cc can still come close to 0, for instance at azs -16384.
  const double k = guard(cam.cc);
  dsp.results[0] = toWord(cam.ca * t);
  dsp.results[1] = toWord(-cam.sa * t / k);
  dsp.results[2] = toWord(cam.sa * t);
  dsp.results[3] = toWord(cam.ca * t / k);
}

static Vec3 paramVector(const Dsp1State& dsp, int first) {
  return {{static_cast<double>(dsp.params[first]), static_cast<double>(dsp.params[first + 1]),
           static_cast<double>(dsp.params[first + 2])}};
}

// The scale is a fraction of 65536: a scale of 16384 turns a component of 1000 into 250.
static void storeScaled(Dsp1State& dsp, const Vec3& p, double scale) {
  for (int i = 0; i < 3; i++) dsp.results[i] = toWord(scale * p.v[i] / 65536.0);
}

// Runs once, when the last parameter byte has arrived. Result words a command does not set keep
// their earlier contents, and the count in kCommands decides how many the host can read.
static void execute(Dsp1State& dsp) {
  const i16* P = dsp.params;
  i16* R = dsp.results;
  const double p0 = P[0], p1 = P[1], p2 = P[2];
  switch (dsp.command) {
    case 0x00:
    case 0x20:
      // Product of two fractions of 32768: 16384 * 16384 gives 8192. The one overflow, -32768
      // squared, saturates to 32767.
      R[0] = toWord(p0 * p1 / 32768.0);
      break;
    case 0x01:
    case 0x11:
    case 0x21: {
      // The command's high nibble picks one of three attitude slots, so $01, $11 and $21 pair with
      // $03, $13 and $23.
      Dsp1Attitude& att = dsp.attitude[dsp.command >> 4];
      att.scale = P[0];
      att.zr = P[1];
      att.yr = P[2];
      att.xr = P[3];
      break;
    }
    case 0x02: {
      dsp.fx = P[0];
      dsp.fy = P[1];
      dsp.fz = P[2];
      dsp.lfe = P[3];
      dsp.les = P[4];
      dsp.aas = P[5];
      dsp.azs = P[6];
      // Must follow the assignments above, since camera reads the stored fields and not the
      // parameters.
      const Camera cam = camera(dsp);
      // Horizontal distance from the eye to where the view axis meets the plane z = 0; R[2] and
      // R[3] are that point.
      const double t = cam.eye.v[2] * cam.sc / guard(cam.cc);
      R[0] = toWord(cam.horizon);
      R[1] = toWord(-dsp.les * cam.cc / guard(cam.sc));
      R[2] = toWord(cam.sa * t + cam.eye.v[0]);
      R[3] = toWord(cam.eye.v[1] - cam.ca * t);
      break;
    }
    case 0x03:
    case 0x13:
    case 0x23: {
      const Dsp1Attitude& att = dsp.attitude[dsp.command >> 4];
      Vec3 p = paramVector(dsp, 0);
      // The order X, Y, Z matters, because the $0B and $0D groups undo it with negated angles in
      // the order Z, Y, X.
      rotateX(p, att.xr);
      rotateY(p, att.yr);
      rotateZ(p, att.zr);
      storeScaled(dsp, p, att.scale);
      break;
    }
    case 0x0B:
    case 0x1B:
    case 0x2B:
    case 0x0D:
    case 0x1D:
    case 0x2D: {
      // The $0B group shares the transform and sends back only R0.
      const Dsp1Attitude& att = dsp.attitude[dsp.command >> 4];
      Vec3 p = paramVector(dsp, 0);
      rotateZ(p, -static_cast<double>(att.zr));
      rotateY(p, -static_cast<double>(att.yr));
      rotateX(p, -static_cast<double>(att.xr));
      // The inverse multiplies by the scale too, so going there and back applies the scale twice.
      storeScaled(dsp, p, att.scale);
      break;
    }
    case 0x04: {
      const double s = std::sin(radians(p0)), c = std::cos(radians(p0));
      R[0] = toWord(s * p1);
      R[1] = toWord(c * p1);
      break;
    }
    case 0x06: {
      const Camera cam = camera(dsp);
      Vec3 d = paramVector(dsp, 0);
      // Projection works relative to the eye. The distance along the view axis then divides the
      // screen coordinates, so a point at depth 2 * les gets R[2] = 128.
      for (int i = 0; i < 3; i++) d.v[i] -= cam.eye.v[i];
      const double q = guard(dot(cam.a, d));
      const double les = dsp.les;
      R[0] = toWord(dot(cam.b, d) * les / q);
      R[1] = toWord(-les * dot(cam.c, d) / q + cam.horizon);
      R[2] = toWord(les * 256.0 / q);
      break;
    }
    case 0x08: {
      const i64 sum = static_cast<i64>(P[0]) * P[0] + static_cast<i64>(P[1]) * P[1] +
                      static_cast<i64>(P[2]) * P[2];
      // Twice the sum can reach 6442450944, beyond 32 bits, and the cast keeps the low 32. The low
      // word goes out first: (100, 0, 0) gives 20000 and 0.
      const u32 radius = static_cast<u32>(2 * sum);
      R[0] = static_cast<i16>(radius & 0xFFFF);
      R[1] = static_cast<i16>(radius >> 16);
      break;
    }
    case 0x0A:
      // Sets the first line; nextResultByte advances it after each complete set of four words.
      dsp.rasterVs = P[0];
      computeRaster(dsp);
      break;
    case 0x0C: {
      const double s = std::sin(radians(p0)), c = std::cos(radians(p0));
      // The same turning direction as rotateZ, applied to a two-component vector.
      R[0] = toWord(c * p1 + s * p2);
      R[1] = toWord(c * p2 - s * p1);
      break;
    }
    case 0x0E: {
      const Camera cam = camera(dsp);
      const double h = p0, v = p1, les = dsp.les;
      // Casts a ray through screen point (h, v) and scales it by f until it meets z = 0. A ray
      // parallel to that plane would give a zero divisor, hence the guard.
      const double q = guard(h * cam.b.v[2] + les * cam.a.v[2] - v * cam.c.v[2]);
      const double f = -cam.eye.v[2] / q;
      R[0] = toWord((h * cam.b.v[0] + les * cam.a.v[0] - v * cam.c.v[0]) * f + cam.eye.v[0]);
      R[1] = toWord(cam.eye.v[1] + (h * cam.b.v[1] + les * cam.a.v[1] - v * cam.c.v[1]) * f);
      break;
    }
    case 0x0F:
      R[0] = 0;
      break;
    case 0x10: {
      // Zero has no inverse, so a fixed mantissa and exponent are returned.
      if (P[0] == 0) {
        R[0] = 0x7FFF;
        R[1] = 47;
        break;
      }
      // Huge exponents overflow to infinity or zero; neither splits into a
      // mantissa, so they keep exponent 0.
      const double inverse = 1.0 / std::ldexp(p0 / 32768.0, P[1]);
      int e = 0;
      double m = inverse;
      // Splits the inverse into a mantissa of magnitude 0.5 up to 1 and a power of two. Input
      // 16384 with exponent 0 is 0.5, whose inverse 2 = 0.5 * 4 yields 16384 and 2.
      if (std::isfinite(inverse)) m = std::frexp(inverse, &e);
      R[0] = toWord(m * 32768.0);
      R[1] = static_cast<i16>(e);
      break;
    }
    case 0x14: {
      const double s = std::sin(radians(p2)), c = std::cos(radians(p2));
      const double p3 = P[3], p4 = P[4], p5 = P[5];
      double w = std::cos(radians(p1));
      // Near a quarter turn the cosine approaches 0; the floor limits the quotient, which may
      // still go beyond 32 bits.
      if (std::fabs(w) < 1e-6) w = 1e-6;
      // An out-of-range delta becomes $80000000, whose low 16 bits are 0, so it leaves the angle
      // unchanged.
      const i32 d0 = toInt(std::floor((c * p3 - s * p4) / w));
      const i32 d1 = toInt(std::floor(s * p3 + c * p4));
      const i32 d2 = toInt(std::floor(p5 - (s * p4 + c * p3) * std::tan(radians(p1))));
      // Sums wrap to 16 bits.
      R[0] = static_cast<i16>(static_cast<u16>(static_cast<u32>(P[0]) + static_cast<u32>(d0)));
      R[1] = static_cast<i16>(static_cast<u16>(static_cast<u32>(P[1]) + static_cast<u32>(d1)));
      R[2] = static_cast<i16>(static_cast<u16>(static_cast<u32>(P[2]) + static_cast<u32>(d2)));
      break;
    }
    case 0x18:
    case 0x38: {
      const i64 range = static_cast<i64>(P[0]) * P[0] + static_cast<i64>(P[1]) * P[1] +
                        static_cast<i64>(P[2]) * P[2] - static_cast<i64>(P[3]) * P[3];
      // Keeps the low 16 bits without saturating: (256, 0, 0) with P[3] = 0 gives 65536 >> 15 = 2.
      // The squares are summed in 64 bits because three of them can exceed 32.
      R[0] = static_cast<i16>(static_cast<u16>(static_cast<u64>(range >> 15) & 0xFFFF));
      break;
    }
    case 0x1C: {
      // Here the three angles come first and the vector starts at the fourth parameter. No stored
      // attitude or scale is involved.
      Vec3 p = paramVector(dsp, 3);
      rotateZ(p, p0);
      rotateY(p, p1);
      rotateX(p, p2);
      for (int i = 0; i < 3; i++) R[i] = toWord(p.v[i]);
      break;
    }
    case 0x28:
      // Long vectors saturate: the length can reach about 56755, above the word limit of 32767.
      R[0] = toWord(std::sqrt(p0 * p0 + p1 * p1 + p2 * p2));
      break;
    case 0x2F:
      R[0] = 0x0101;
      break;
    default:
      break;
  }
}

// Needs a nonzero resultWords, which holds in the two phases that call it. After the last byte the
// unit waits for a command or, in raster mode, refills the results.
static u8 nextResultByte(Dsp1State& dsp) {
  const u16 word = static_cast<u16>(dsp.results[dsp.byteIndex / 2]);
  const u8 value = (dsp.byteIndex & 1) ? static_cast<u8>(word >> 8) : static_cast<u8>(word);
  dsp.byteIndex++;
  if (dsp.byteIndex >= 2 * dsp.resultWords) {
    dsp.byteIndex = 0;
    if (dsp.phase == PHASE_RASTER) {
      // Raster data keeps flowing: each full set of results moves to the next line.
      dsp.rasterVs++;
      computeRaster(dsp);
    } else {
      dsp.phase = PHASE_COMMAND;
    }
  }
  return value;
}

// A boundary of 0 makes every address a status address, so reads give $80 and writes are ignored
// until statusBoundary is set.
void dsp1_init(Dsp1State* unit) { std::memset(unit, 0, sizeof(*unit)); }

void dsp1_reset(Dsp1State* unit) {
  // The boundary is configuration rather than chip state, so it survives the reset.
  const u16 boundary = unit->statusBoundary;
  std::memset(unit, 0, sizeof(*unit));
  unit->statusBoundary = boundary;
}

u8 dsp1_read(Dsp1State* unit, u16 address) {
  Dsp1State& dsp = *unit;
  if (address >= dsp.statusBoundary) return 0x80;  // always ready
  if (dsp.phase == PHASE_RESULTS || dsp.phase == PHASE_RASTER) return nextResultByte(dsp);
  return 0x80;
}

void dsp1_write(Dsp1State* unit, u16 address, u8 value) {
  Dsp1State& dsp = *unit;
  if (address >= dsp.statusBoundary) return;
  switch (dsp.phase) {
    case PHASE_COMMAND:
    // A write during raster output is a new command byte, and this is how the endless stream
    // stops.
    case PHASE_RASTER:
      dsp.command = value;
      dsp.byteIndex = 0;
      // The range test comes first because kCommands ends at $38. Unknown bytes leave the unit
      // waiting for a command.
      if (value < sizeof(kCommands) / sizeof(kCommands[0]) && kCommands[value].params != 0) {
        dsp.paramWords = kCommands[value].params;
        dsp.resultWords = kCommands[value].results;
        dsp.phase = PHASE_PARAMS;
      } else {
        dsp.phase = PHASE_COMMAND;
      }
      break;
    case PHASE_PARAMS: {
      i16& word = dsp.params[dsp.byteIndex / 2];
      if (dsp.byteIndex & 1) {
        word = static_cast<i16>((static_cast<u16>(word) & 0x00FF) | (value << 8));
      } else {
        // The low byte arrives first and clears the high half; $34 then $12 builds $1234.
        word = static_cast<i16>(value);
      }
      dsp.byteIndex++;
      if (dsp.byteIndex >= 2 * dsp.paramWords) {
        // Reset before the results are read, because the same index then counts result bytes.
        dsp.byteIndex = 0;
        execute(dsp);
        if (dsp.command == 0x0A) dsp.phase = PHASE_RASTER;
        else dsp.phase = dsp.resultWords > 0 ? PHASE_RESULTS : PHASE_COMMAND;
      }
      break;
    }
    case PHASE_RESULTS:
      // A write while results are pending steps past one result byte.
      nextResultByte(dsp);
      break;
    default:
      break;
  }
}

void dsp1_handleState(Dsp1State* d, StateHandler* sh) {
  // Field by field in memory order: the same 74 bytes as the raw record.
  sh_handleWords(sh, &d->statusBoundary, nullptr);
  sh_handleBytes(sh, &d->phase, &d->command, nullptr);
  sh_handleWords(sh, &d->byteIndex, &d->paramWords, &d->resultWords, nullptr);
  for (i16& w : d->params) sh_handleWordsS(sh, &w, nullptr);
  for (i16& w : d->results) sh_handleWordsS(sh, &w, nullptr);
  sh_handleWordsS(sh, &d->fx, &d->fy, &d->fz, &d->lfe, &d->les, &d->aas, &d->azs, nullptr);
  for (Dsp1Attitude& a : d->attitude)
    sh_handleWordsS(sh, &a.scale, &a.zr, &a.yr, &a.xr, nullptr);
  sh_handleWordsS(sh, &d->rasterVs, nullptr);
}

const char* dsp1_checkState(const Dsp1State* d, u16 statusBoundary) {
  // The boundary must equal the one the caller passes, since it decides which addresses carry
  // data.
  if (d->statusBoundary != statusBoundary) return "DSP-1 status boundary";
  if (d->phase > PHASE_RASTER) return "DSP-1 phase";
  // Larger counts would let byteIndex run past the word arrays.
  if (d->paramWords > 8) return "DSP-1 parameter count";
  if (d->resultWords > 4) return "DSP-1 result count";
  // The transfer position indexes params or results while a transfer runs.
  if (d->phase == PHASE_PARAMS && d->byteIndex >= 2 * d->paramWords) return "DSP-1 byte index";
  // In the command phase the index needs no check, because the next command byte resets it. The
  // test below also rejects a result phase with no result words, as 0 >= 0.
  const bool inResults = d->phase == PHASE_RESULTS || d->phase == PHASE_RASTER;
  if (inResults && d->byteIndex >= 2 * d->resultWords) return "DSP-1 byte index";
  return nullptr;
}
