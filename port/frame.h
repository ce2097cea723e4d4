// Picture hand-over from the PPU's render buffer to the shell's 256 x 224 frame.
#pragma once
#include "snes/types.h"

constexpr int kGameFrameWidth = 256;
constexpr int kGameFrameHeight = 224;

// Copies the visible picture of the frame just run into `game_frame` (256 x 224 pixels of
// 0xFFRRGGBB): the left pixel of every dot pair, from the half of the render buffer that
// frame wrote.
void vh_snes_take_picture(const Snes* machine, u32* game_frame);
