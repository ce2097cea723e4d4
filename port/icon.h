// The program's icon, drawn here at any size: a gold-framed plate in the colours of the
// game's windows with a "V" for Varnhold. The window shows it, and the build writes it as the
// PNG files of the desktop entry at the usual sizes.
#pragma once
#include "snes/types.h"

// Sizes installed under share/icons/hicolor/<size>x<size>/apps.
constexpr int kVhIconSizes[] = {16, 24, 32, 48, 64, 128, 256};
// The size the window is given.
constexpr int kVhWindowIconSize = 64;

// Fills `size` x `size` pixels, 0xAARRGGBB, transparent outside the rounded plate. Sizes
// from 8 to 1024; false (nothing drawn) otherwise.
bool vh_icon_draw(int size, u32* pixels);
