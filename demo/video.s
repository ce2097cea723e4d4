; Picture set-up: VRAM layout, palettes, static text, and the per-frame register writes.
;
; VRAM (word addresses): $0000-$3FFF mode 7 map (low bytes) and tiles (high bytes);
; $4000 starfield tiles (4 bpp); $5000 font (2 bpp); $5800 starfield map; $5C00 text map;
; $6000 sprite tiles (4 bpp).
.include "demo.inc"

.segment "CODE"

; Writes a 16-bit value from the direct page to a write-twice register (low byte first).
.macro WRITE_TWICE reg, cell
  lda z:cell
  sta reg
  lda z:cell + 1
  sta reg
.endmacro

.macro VRAM_UPLOAD addr, src, src_end
  ldx #addr
  stx VMADDL
  DMA0 $01, $2118, src, src_end - src
.endmacro

.macro PRINT row, col, text
  ldx #(row * 64 + col * 2)
  ldy #text
  jsr print_string
.endmacro

; A8, I16.
.proc video_init
  .a8
  .i16
  lda #$80
  sta VMAIN               ; step after the high byte: whole words
  ldx #0
  stx VMADDL
  DMA0 $09, $2118, zero_fill, 0          ; all 64 KiB of VRAM to zero

  stz CGADD
  DMA0 $00, $2122, palette, palette_end - palette

  VRAM_UPLOAD $4000, bg_tiles, bg_tiles_end
  VRAM_UPLOAD $5000, font_data, font_data_end
  VRAM_UPLOAD $5800, bg_map, bg_map_end
  VRAM_UPLOAD $6000, sprite_tiles, sprite_tiles_end

  ; Mode 7 keeps its map in the low and its 8-bpp tiles in the high bytes of the same words.
  stz VMAIN               ; step after the low byte
  ldx #0
  stx VMADDL
  DMA0 $00, $2118, m7_map, m7_map_end - m7_map
  lda #$80
  sta VMAIN
  ldx #0
  stx VMADDL
  DMA0 $00, $2119, m7_tiles, m7_tiles_end - m7_tiles

  ; Sprite table: every sprite parked at X = 256 (off screen), small.
  A16
  ldx #0
: lda #$F000              ; X 0, Y $F0
  sta oam_buf, x
  stz oam_buf + 2, x
  inx
  inx
  inx
  inx
  cpx #512
  bne :-
  lda #$5555              ; X bit 8 set for all
: sta oam_buf, x
  inx
  inx
  cpx #544
  bne :-
  A8

  PRINT 1, 9, txt_title
  PRINT 3, 2, txt_frame
  PRINT 4, 2, txt_pad
  PRINT 5, 2, txt_mode
  PRINT 6, 2, txt_spc
  PRINT 7, 2, txt_score
  PRINT 8, 2, txt_scene
  PRINT 25, 2, txt_help
  PRINT 26, 2, txt_help2
  ldx #$5C00
  stx VMADDL
  DMA0 $01, $2118, text_buf, $0800

  lda #$03
  sta OBSEL               ; 8x8 / 16x16 sprites, tiles at $6000
  lda #$58
  sta BG1SC               ; starfield map at $5800, 32 x 32
  lda #$5C
  sta BG3SC               ; text map at $5C00, 32 x 32
  lda #$04
  sta BG12NBA             ; starfield tiles at $4000
  lda #$05
  sta BG34NBA             ; font at $5000
  stz M7SEL

  ; HDMA channel 7: colour 0 per band of lines (pattern 3: $2121 twice, $2122 twice).
  lda #$03
  sta DMAP7
  lda #<CGADD
  sta BBAD7
  ldx #.loword(gradient_table)
  stx A1T7L
  lda #^gradient_table
  sta A1B7
  rts
.endproc

; Copies a zero-terminated ASCII string (bank 0, address in Y) into the text map at byte
; offset X, as priority tiles of BG3. A8, I16.
.proc print_string
  .a8
  .i16
: lda a:0, y
  beq done
  sec
  sbc #$20                ; the font starts at the space character
  sta text_buf, x
  lda #$20                ; priority bit: text in front of the starfield
  sta text_buf + 1, x
  inx
  inx
  iny
  bra :-
done:
  rts
.endproc

; Scene registers for the coming frame, from the main loop's state. Runs in the NMI. A8, I16.
.proc video_apply
  .a8
  .i16
  lda z:video_mode
  bne mode7

  lda #$09
  sta BGMODE              ; mode 1, BG3 priority tiles in front
  lda #$15
  sta TM                  ; starfield, text, sprites
  WRITE_TWICE BG1HOFS, bg_scroll
  A16
  lda z:bg_scroll
  lsr a
  sta z:nmi_scratch
  A8
  WRITE_TWICE BG1VOFS, nmi_scratch
  rts

mode7:
  lda #$07
  sta BGMODE
  lda #$11
  sta TM                  ; the mode 7 plane and sprites
  ; Rotation by m7_angle: A = D = cos, B = sin, C = -sin (8.8 fixed point).
  A16
  lda z:m7_angle
  and #$00FF
  asl a
  tax
  lda f:m7_cos, x
  sta z:nmi_scratch
  txa
  sec
  sbc #128                ; a quarter turn back: cos(angle - 90 degrees) = sin(angle)
  and #$01FF
  tax
  lda f:m7_cos, x
  sta z:nmi_scratch + 2
  eor #$FFFF
  inc a
  sta z:nmi_scratch + 4
  A8
  WRITE_TWICE M7A, nmi_scratch
  WRITE_TWICE M7B, nmi_scratch + 2
  WRITE_TWICE M7C, nmi_scratch + 4
  WRITE_TWICE M7D, nmi_scratch
  ; Turn about map point (512, 512), shown at the screen centre (128, 112).
  lda #<512
  sta M7X
  lda #>512
  sta M7X
  lda #<512
  sta M7Y
  lda #>512
  sta M7Y
  lda #<(512 - 128)
  sta BG1HOFS
  lda #>(512 - 128)
  sta BG1HOFS
  lda #<(512 - 112)
  sta BG1VOFS
  lda #>(512 - 112)
  sta BG1VOFS
  rts
.endproc

.segment "RODATA"
txt_title: .asciiz "VARNHOLD DEMO"
txt_frame: .asciiz "FRAME"
txt_pad:   .asciiz "PAD"
txt_mode:  .asciiz "MODE"
txt_spc:   .asciiz "SPC"
txt_help:  .asciiz "A: SWITCH MODE  DPAD: MOVE"
txt_help2: .asciiz "SELECT: NEXT SCENE"
txt_score: .asciiz "SCORE"
txt_scene: .asciiz "SCENE"
