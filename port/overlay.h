// The help overlay (F1): the console pad's buttons, the shell's shortcuts and the mouse
// actions as currently bound, drawn over the game in the menu's style.
#pragma once
#include <cstdio>

#include "snes/types.h"

struct VhConfig;

// Dims the 800 x 448 canvas (the paused game) and draws the help panel over it, with the
// bindings of the configuration's "[keys]" and "[pad]" sections.
void vh_overlay_render_help(const VhConfig* config, u32* canvas);

// A binding text as the help shows it: upper case, a key whose name the UI font cannot
// draw spelt out ("`" is BACKQUOTE), cut to `max_chars` with ".." at the end.
void vh_overlay_binding_text(const char* binding, int max_chars, char* out, int out_size);

// While fast-forward runs (`speed` other than 1; 0 = as fast as it goes): a small plate in
// the top right corner saying so.
void vh_overlay_render_fast_forward(u32* canvas, double speed);

// The same table as text, for --help: every action with its keys and gamepad inputs from the
// configuration, then the mouse actions.
void vh_overlay_print_help(const VhConfig* config, FILE* out);
