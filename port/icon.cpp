#include "port/icon.h"

#include <algorithm>
#include <cmath>

#include "port/snes_ui_rasterizer.h"

// The shapes in units of the icon's width (0 to 1), sampled 4 x 4 times per pixel so the
// edges are smooth at every size.
static constexpr int kSamples = 4;
static constexpr double kOuterMargin = 0.03;
static constexpr double kOuterRadius = 0.20;
static constexpr double kFrame = 0.075;  // width of the gold frame

// Distance from (x, y) to a rounded square inset by `margin` with corner radius `radius`;
// negative inside.
static double rounded_square(double x, double y, double margin, double radius) {
  const double half = 0.5 - margin;
  const double qx = std::fabs(x - 0.5) - (half - radius);
  const double qy = std::fabs(y - 0.5) - (half - radius);
  const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

// Distance from (x, y) to the segment (ax, ay)-(bx, by).
static double segment(double x, double y, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  double t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy);
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
}

static bool in_letter(double x, double y) {
  // The "V": two strokes meeting low in the middle, and a diamond above them.
  const double stroke = 0.075;
  if (segment(x, y, 0.29, 0.30, 0.50, 0.76) < stroke) return true;
  if (segment(x, y, 0.71, 0.30, 0.50, 0.76) < stroke) return true;
  return std::fabs(x - 0.5) + std::fabs(y - 0.27) < 0.075;
}

static u32 lerp_rgb(u32 a, u32 b, double t) {
  auto channel = [&](int shift) {
    const double ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    return static_cast<u32>(std::lround(ca + (cb - ca) * t)) << shift;
  };
  return channel(16) | channel(8) | channel(0);
}

// The colour of one sample point, 0 alpha outside the plate.
static void sample(double x, double y, double* rgb, double* alpha) {
  const double outer = rounded_square(x, y, kOuterMargin, kOuterRadius);
  if (outer > 0) return;
  u32 color;
  if (rounded_square(x, y, kOuterMargin + kFrame, kOuterRadius - kFrame) > 0) {
    // The frame: light on the upper left, deep on the lower right, like the game's boxes.
    color = lerp_rgb(kVhColorFrameLight, kVhColorFrameDeep, std::clamp((x + y) * 0.5, 0.0, 1.0));
  } else if (in_letter(x, y)) {
    color = lerp_rgb(kVhColorFrameLight, kVhColorFrameMid, y);
  } else {
    color = lerp_rgb(0xFF3050B8, kVhColorPlate, y);
  }
  rgb[0] += (color >> 16) & 0xFF;
  rgb[1] += (color >> 8) & 0xFF;
  rgb[2] += color & 0xFF;
  *alpha += 1.0;
}

bool vh_icon_draw(int size, u32* pixels) {
  if (!pixels || size < 8 || size > 1024) return false;
  for (int py = 0; py < size; py++) {
    for (int px = 0; px < size; px++) {
      double rgb[3] = {0, 0, 0};
      double covered = 0;
      for (int sy = 0; sy < kSamples; sy++) {
        for (int sx = 0; sx < kSamples; sx++) {
          sample((px + (sx + 0.5) / kSamples) / size, (py + (sy + 0.5) / kSamples) / size, rgb,
                 &covered);
        }
      }
      u32 out = 0;
      if (covered > 0) {
        const u32 a = static_cast<u32>(std::lround(255.0 * covered / (kSamples * kSamples)));
        out = a << 24 | static_cast<u32>(std::lround(rgb[0] / covered)) << 16 |
              static_cast<u32>(std::lround(rgb[1] / covered)) << 8 |
              static_cast<u32>(std::lround(rgb[2] / covered));
      }
      pixels[py * size + px] = out;
    }
  }
  return true;
}
