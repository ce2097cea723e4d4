; Graphics and tables made at build time by gfx.py (bank 1).
.include "demo.inc"

.segment "DATA1"

zero_fill:      .word 0
font_data:      .incbin "font.bin"
font_data_end:
bg_tiles:       .incbin "bg_tiles.bin"
bg_tiles_end:
bg_map:         .incbin "bg_map.bin"
bg_map_end:
sprite_tiles:   .incbin "sprite_tiles.bin"
sprite_tiles_end:
palette:        .incbin "palette.bin"
palette_end:
sine_table:     .incbin "sine.bin"        ; 256 steps a turn, 0-255 around 127.5
m7_cos:         .incbin "m7_cos.bin"      ; 256 words: cos in 8.8 fixed point
gradient_table: .incbin "gradient.bin"    ; HDMA: bands of colour 0
m7_tiles:       .incbin "m7_tiles.bin"
m7_tiles_end:
m7_map:         .incbin "m7_map.bin"
m7_map_end:
marker_tiles:   .incbin "marker_tiles.bin" ; sprite tiles $80-$9F: world-map markers
marker_tiles_end:
