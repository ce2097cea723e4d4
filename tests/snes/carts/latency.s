; The shortest answer a game can give to a button: the controller is read automatically at
; the start of vertical blank, the NMI handler reads the result and sets the backdrop white
; while any button of pad 1 is held, black otherwise. The colour is written in vertical
; blank, so the frame drawn next shows it: on the console the answer is on screen one frame
; after the frame in whose vertical blank the button was read. Nothing else is drawn.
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
  stz $2122
  stz $2122             ; backdrop black
  stz $212C             ; no layer: the backdrop is the picture
  stz $212D
  lda #$0F
  sta $2100             ; screen on, full brightness
  lda #$81
  sta $4200             ; NMI at vertical blank, automatic controller read
idle:
  wai
  bra idle

nmi:
  rep #$30
  pha
  sep #$20
  lda $4210             ; acknowledge the NMI
@reading:
  lda $4212
  and #$01
  bne @reading          ; the automatic read takes about three lines
  stz $2121
  lda $4218
  ora $4219
  beq @black
  lda #$FF
  sta $2122
  lda #$7F
  sta $2122
  bra @done
@black:
  stz $2122
  stz $2122
@done:
  rep #$30
  pla
  rti

.segment "HEADER"
  .byte "VARNHOLD LATENCY     "   ; title, 21 bytes
  .byte $20, $00, $05, $00, $01, $00, $00
  .word $FFFF, $0000              ; checksum complement and checksum: a matching pair

.segment "VECTORS"
  .word 0, 0, 0, 0, 0, nmi, 0, 0
  .word 0, 0, 0, 0, 0, 0, reset, 0
