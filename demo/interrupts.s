; Interrupt handlers: the vertical-blank NMI (uploads, frame counter) and the V-timer IRQ.
.include "demo.inc"

.segment "CODE"

; Vertical blank: copy the main loop's sprite table and live text rows, set the scene
; registers, re-arm HDMA and count the frame. Uploads only when the main loop has finished
; its buffers, so a slow frame never shows half-built tables.
.proc nmi_handler
  rep #$30
  .a16
  .i16
  pha
  phx
  phy
  phb
  phd
  lda #$0000
  tcd
  A8
  pha
  plb
  lda RDNMI               ; acknowledge

  lda z:nmi_ready
  beq no_upload
  jsl lib_nmi_upload
  jsr video_apply
  stz z:nmi_ready
no_upload:
  lda #$80
  sta HDMAEN              ; colour gradient on channel 7
  lda #$0F
  sta INIDISP             ; display on, full brightness
  A16
  inc z:frame_count

  rep #$30
  pld
  plb
  ply
  plx
  pla
  rti
.endproc

; V-timer at VIRQ_LINE: in the mode 1 scene the starfield below the split scrolls twice as
; fast. Long addressing keeps the handler independent of the interrupted code's data bank;
; the direct page is always $0000 in this program.
.proc irq_handler
  rep #$30
  .a16
  .i16
  pha
  A8
  lda f:TIMEUP            ; acknowledge, or the level-triggered IRQ would re-enter
  A16
  lda f:irq_count
  inc a
  sta f:irq_count
  A8
  lda f:video_mode
  bne done
  A16
  lda f:bg_scroll
  asl a
  A8
  sta f:BG1HOFS
  xba
  sta f:BG1HOFS
done:
  rep #$30
  pla
  rti
.endproc
