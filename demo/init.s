; Power-on: native mode, cleared memories, graphics and sound uploaded, interrupts on.
.include "demo.inc"

.segment "CODE"

.proc reset
  sei
  clc
  xce                     ; native mode
  rep #$38                ; 16-bit A/X/Y, binary arithmetic
  .a16
  .i16
  ldx #STACK_TOP
  txs
  lda #$0000
  tcd                     ; direct page = $0000: the work-RAM cells of wram.inc
  A8
  pha
  plb                     ; data bank 0 for the whole program

  lda #$8F
  sta INIDISP             ; forced blank while everything is set up
  stz NMITIMEN
  stz HDMAEN

  ; Low work RAM ($0000-$1FFF) to zero, through the WRAM port (the stack is still empty).
  stz WMADDL
  stz WMADDL + 1
  stz WMADDL + 2
  DMA0 $08, $2180, zero_fill, $2000

  jsr video_init
  jsr spc_upload

  A16
  lda #120
  sta z:player_x
  lda #96
  sta z:player_y
  A8
  jsl lib_world_init

  ; V-timer interrupt at the split line; NMI and auto-joypad on.
  lda #<VIRQ_LINE
  sta VTIMEL
  lda #>VIRQ_LINE
  sta VTIMEH
  lda RDNMI               ; drop a stale vertical-blank flag
  lda TIMEUP
  lda #$A1
  sta NMITIMEN
  cli
  jmp main_loop
.endproc

; Interrupts the demo never enables (COP, BRK, ABORT, emulation mode) land here.
.proc empty_handler
  rti
.endproc
