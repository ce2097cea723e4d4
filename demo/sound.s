; Sound start-up: the sound CPU's boot program receives our driver through the four APU
; ports, byte by byte, then jumps to it.
.include "demo.inc"

.segment "CODE"

; A8, I16. Protocol of the boot program: it signals $AA/$BB on ports 0/1; we send the load
; address on ports 2/3, a non-zero byte on port 1 and $CC on port 0, and wait for the echo.
; Each data byte goes on port 1 with its index (low 8 bits) on port 0, acknowledged by the
; echo of the index. Finally the entry address on ports 2/3, 0 on port 1 ("jump") and an
; index past the last one on port 0.
.proc spc_upload
  .a8
  .i16
: lda APUIO0
  cmp #$AA
  bne :-
: lda APUIO1
  cmp #$BB
  bne :-

  ldx #SPC_LOAD_ADDR
  stx APUIO2
  lda #$01
  sta APUIO1
  lda #$CC
  sta APUIO0
: cmp APUIO0
  bne :-

  ldx #0
next:
  lda f:spc_image, x
  sta APUIO1
  txa                     ; index low byte
  sta APUIO0
: cmp APUIO0
  bne :-
  inx
  cpx #(spc_image_end - spc_image)
  bne next

  ldy #SPC_ENTRY
  sty APUIO2
  stz APUIO1
  txa
  inc a                   ; one past the last index, never 0
  bne :+
  inc a
: sta APUIO0
: cmp APUIO0
  bne :-
  rts
.endproc
