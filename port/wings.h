// Drawing of the 16:9 presentation: the scene's backdrop, the doubled console picture, the
// wing panels and the grimoire overlay, all from a filled VhWidescreen record
// (port/widescreen). Nothing here reads telemetry out of the game.
#pragma once
#include "port/widescreen.h"
#include "snes/types.h"

// Composes the 800 x 448 canvas after a played frame: the scene's backdrop, `game_frame`
// (256 x 224, 0xFFRRGGBB) doubled into x 144-655, the wing panels in the wings mode, and the
// grimoire overlay when open. `wram` is read for the stage-map backdrop only (the game's
// camera and cursor) and may be null (they then count as 0); a null `game_frame` leaves the
// backdrop in the middle. Does nothing without a record or a canvas.
void vh_widescreen_render_frame(const VhWidescreen* ws, const u8* wram, const u32* game_frame,
                                u32* canvas);
