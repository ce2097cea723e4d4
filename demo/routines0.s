; The routine library, bank 0: entries the main loop calls with JSR (return RTS), each in a
; slot of its own at a fixed address. Accumulator (M) and index (X) widths at entry:
;
;   entry     name            call  M   X
;   $00:E000  cycle_scene     JSR   16  16
;   $00:E080  place_markers   JSR   16  16
;   $00:E180  print_status    JSR   16  16
;
; The bank 2 entries are listed in routines2.s.
.include "demo.inc"

.macro SLOT addr
  .assert * <= addr, error, "routine library: a routine overruns its slot"
  .res addr - *, $00
.endmacro

MARKER_FIRST = 24       ; sprites 24-31 stand for towns 0-7 on the world map
MARKERS      = 8
MARKER_TOP   = 8        ; dots above the quarter-size map
MARKER_ATTR  = $3E      ; sprite palette 7, in front of everything
LOC_LIBERATED = $01
SCORE_AT     = 7 * 64 + 8 * 2   ; text_buf offsets of the score's first digit
SCENE_AT     = 8 * 64 + 8 * 2   ; and of the scene name
SCENE_NAME   = 12               ; characters per scene name
DIGIT_TILE   = $2000 + '0' - $20

.segment "LIB0"
.org $E000

; Select steps through the imitated game screens. A16, I16.
.proc cycle_scene
  .a16
  .i16
  lda z:pad_pressed
  bit #PAD_SELECT
  beq done
  A8
  lda z:demo_scene
  inc a
  cmp #SCENE_COUNT
  bcc :+
  lda #0
: sta z:demo_scene
  A16
done:
  rts
.endproc

; On the world map, sprites 24-31 mark towns 0-7 at a quarter of their map position: a
; banner (tile $80) over a liberated town, the raiders' flag (tile $82) over the others.
; On the other screens they are parked below the picture. A16, I16.
SLOT $E080
.proc place_markers
  .a16
  .i16
  php
  lda #(oam_buf + MARKER_FIRST * 4)
  sta z:near_ptr
  A8
  lda z:demo_scene
  cmp #SCENE_WORLD
  beq show
  ldy #1                                ; Y byte of the first marker
  lda #$F0
hide:
  sta (near_ptr), y
  iny
  iny
  iny
  iny
  cpy #(MARKERS * 4 + 1)
  bne hide
  A16
  jmp done

show:
  A16
  lda #loc_x
  sta z:far_ptr
  A8
  lda #$7E
  sta z:far_ptr + 2
  A16
  ldx #0                                ; town * 2
  ldy #0                                ; its sprite's bytes
town:
  lda [far_ptr]
  lsr a
  lsr a
  sta z:sum_tmp                         ; X
  lda a:loc_y, x
  lsr a
  lsr a
  clc
  adc #MARKER_TOP
  xba                                   ; Y above X: one word for both bytes
  ora z:sum_tmp
  sta (near_ptr), y
  iny
  iny
  phx
  txa
  lsr a
  tax
  A8
  lda a:loc_flags, x
  plx
  and #LOC_LIBERATED
  eor #LOC_LIBERATED                    ; 0 liberated, 1 taken
  asl a
  ora #$80
  sta (near_ptr), y
  iny
  lda #MARKER_ATTR
  sta (near_ptr), y
  iny
  A16
  inc z:far_ptr
  inc z:far_ptr
  inx
  inx
  cpx #(MARKERS * 2)
  bne town
  lda #$AAAA                            ; all eight large, X below 256
  sta a:oam_buf + 512 + MARKER_FIRST / 4
done:
  plp
  rts
.endproc

; The BCD score (text row 7) and the name of the imitated screen (row 8). A16, I16.
SLOT $E180
.proc print_status
  .a16
  .i16
  php
  lda #(text_buf + SCORE_AT)
  sta z:near_ptr
  I8
  ldy #2                                ; most significant byte first
byte:
  ldx z:score, y
  txa
  lsr a
  lsr a
  lsr a
  lsr a
  clc
  adc #DIGIT_TILE
  sta (near_ptr)
  inc z:near_ptr
  inc z:near_ptr
  txa
  and #$000F
  clc
  adc #DIGIT_TILE
  sta (near_ptr)
  inc z:near_ptr
  inc z:near_ptr
  dey
  bpl byte

  lda z:demo_scene
  and #$00FF
  asl a
  asl a
  sta z:sum_tmp
  asl a
  adc z:sum_tmp                         ; scene * SCENE_NAME
  adc #scene_names
  sta z:far_ptr
  A8
  stz z:far_ptr + 2                     ; bank 0
  ldy #0
  ldx #0
char:
  lda [far_ptr], y
  sec
  sbc #$20                              ; the font starts at the space character
  sta text_buf + SCENE_AT, x
  lda #$20                              ; priority: in front of the starfield
  sta text_buf + SCENE_AT + 1, x
  inx
  inx
  iny
  cpy #SCENE_NAME
  bne char
  plp
  rts
.endproc

scene_names:
  .byte "STAGE MAP   "
  .byte "BATTLE      "
  .byte "WORLD MAP   "
  .byte "TAROT       "
  .byte "FORMATION   "
.assert * - scene_names = SCENE_NAME * SCENE_COUNT, error, "scene name table size"
