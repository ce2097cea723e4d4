; A general DMA on a channel HDMA also uses. HDMA channel 1 drives INIDISP from a table:
; 19 lines of forced blank, then the screen on (a white backdrop). At line 205 of the
; second frame, after that table has ended, $420B = 3 starts a general DMA on channels 0
; and 1; channel 1's byte count is never written. Channel 0 (8 KiB into work RAM) keeps
; the controller busy past the frame's last HDMA line, so channel 1's transfer runs
; through vertical blank (from its table start into the bytes after it) until the next
; frame's HDMA initialisation takes the channel back, and reads the table from where the
; transfer left channel 1's A address: the bytes after the table are $0F, one line of
; "screen on" after another.
.p816
.smart -

.segment "CODE"
reset:
  sei
  clc
  xce
  rep #$10
  sep #$20
  .a8
  .i16
  ldx #$1FFF
  txs
  lda #$80
  sta $2100             ; forced blank while setting up
  stz $2121
  lda #$FF
  sta $2122
  lda #$7F
  sta $2122             ; backdrop white
  stz $212C             ; no layer: the backdrop is the picture

  ; Channel 1: HDMA, one byte a line to INIDISP ($2100), table in bank 1.
  stz $4310
  stz $4311
  ldx #.loword(table)
  stx $4312
  lda #^table
  sta $4314
  ; Channel 0: 8 KiB from this bank through the work RAM port.
  stz $4300
  lda #$80
  sta $4301
  ldx #$8000
  stx $4302
  stz $4304
  ldx #$2000
  stx $4305
  stz $2181
  stz $2182
  lda #$01
  sta $2183

  ldx #205
  stx $4209
  lda #$20
  sta $4200             ; timer IRQ at line 205 (taken by WAI with I set: no handler)
  wai                   ; line 205 of the first frame
  lda $4211
@vblank:
  bit $4212
  bpl @vblank
  lda #$02
  sta $420C             ; HDMA on channel 1, set up at the next frame's start
  wai                   ; line 205 of the second frame: the table has ended
  lda $4211
  lda #$03
  sta $420B
  stz $4200
hold:
  bra hold

.segment "TABLE"
table:
  .byte 19, $80         ; 19 lines of forced blank
  .byte 1, $0F          ; then the screen on
  .byte 0
  .res $8000 - 5, $0F   ; what follows the table

.segment "HEADER"
  .byte "VARNHOLD DMA HDMA    "   ; title, 21 bytes
  .byte $20, $00, $06, $00, $01, $00, $00
  .word $FFFF, $0000              ; checksum complement and checksum: a matching pair

.segment "VECTORS"
  .word 0, 0, 0, 0, 0, 0, 0, 0
  .word 0, 0, 0, 0, 0, 0, reset, 0
