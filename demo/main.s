; Main loop: one pass per vertical blank. Reads the pad, moves the sprites, switches the
; video mode on A and the imitated game screen on Select, runs a frame of the campaign
; (routine library), and prepares the buffers the NMI handler uploads.
.include "demo.inc"

.segment "CODE"

SPRITES = 4           ; the lead sprite and its followers
BOB_HEIGHT = 12       ; dots of the sprites' bobbing

.proc main_loop
  A16
  I16
wait:
  wai
  lda z:frame_count
  cmp z:seen_frame
  beq wait
  sta z:seen_frame

  jsr read_pad
  jsr handle_buttons
  jsr cycle_scene
  A8
  jsl lib_scene_enter
  A16
  jsl lib_world_tick
  jsr move_player
  jsr build_sprites
  jsr place_markers
  jsr update_text
  jsr print_status
  A16
  inc z:bg_scroll
  inc z:main_frames
  A8
  inc z:m7_angle
  lda #1
  sta z:nmi_ready
  A16
  bra wait
.endproc

; Pad 1 from the auto-joypad registers, once the automatic read has finished. Leaves A16.
.proc read_pad
  .i16
  A8
: lda HVBJOY
  and #$01
  bne :-
  A16
  lda JOY1L
  sta z:pad_now
  lda z:pad_prev
  eor #$FFFF
  and z:pad_now
  sta z:pad_pressed       ; buttons that went down since the last frame
  lda z:pad_now
  sta z:pad_prev
  rts
.endproc

; A switches between the mode 1 and the mode 7 scene. A16.
.proc handle_buttons
  .a16
  .i16
  lda z:pad_pressed
  and #PAD_A
  beq done
  A8
  lda z:video_mode
  eor #$01
  sta z:video_mode
  A16
  inc z:mode_switches
done:
  rts
.endproc

; The d-pad moves the formation two dots a frame, four with B held. A16.
.proc move_player
  .a16
  .i16
  ldy #2
  lda z:pad_now
  and #PAD_B
  beq :+
  ldy #4
: sty z:scratch
  lda z:pad_now
  and #PAD_RIGHT
  beq :+
  lda z:player_x
  clc
  adc z:scratch
  sta z:player_x
: lda z:pad_now
  and #PAD_LEFT
  beq :+
  lda z:player_x
  sec
  sbc z:scratch
  sta z:player_x
: lda z:pad_now
  and #PAD_DOWN
  beq :+
  lda z:player_y
  clc
  adc z:scratch
  sta z:player_y
: lda z:pad_now
  and #PAD_UP
  beq :+
  lda z:player_y
  sec
  sbc z:scratch
  sta z:player_y
:
  ; Keep the whole formation (76 dots wide) on screen.
  lda z:player_x
  bpl :+
  lda #0
: cmp #177
  bcc :+
  lda #176
: sta z:player_x
  lda z:player_y
  cmp #16
  bpl :+
  lda #16
: cmp #193
  bmi :+
  lda #192
: sta z:player_y
  rts
.endproc

; Sprite k of the formation stands 20 dots right of sprite k-1 and bobs by
; sine(phase) * BOB_HEIGHT / 256, the product taken from the multiplier. A16 in and out.
.proc build_sprites
  .a16
  .i16
  stz z:scratch           ; k
loop:
  lda z:scratch
  xba
  lsr a
  lsr a                   ; k * 64
  sta z:scratch + 2
  lda z:frame_count
  asl a
  asl a
  clc
  adc z:scratch + 2
  and #$00FF
  tax
  A8
  lda f:sine_table, x
  sta WRMPYA
  lda #BOB_HEIGHT
  sta WRMPYB
  nop                     ; the product takes eight cycles
  nop
  nop
  nop
  A16
  lda RDMPYL
  xba
  and #$00FF
  clc
  adc z:player_y
  sta z:scratch + 4       ; y
  lda z:scratch
  asl a
  asl a
  sta z:scratch + 6
  asl a
  asl a
  clc
  adc z:scratch + 6
  clc
  adc z:player_x
  sta z:scratch + 6       ; x = player_x + 20k
  lda z:scratch
  asl a
  asl a
  tax
  A8
  lda z:scratch + 6
  sta oam_buf, x
  lda z:scratch + 4
  sta oam_buf + 1, x
  lda z:scratch
  beq :+
  lda #2                  ; followers use the second 16x16 picture
: sta oam_buf + 2, x
  lda #$30                ; in front of everything, sprite palette 0
  sta oam_buf + 3, x
  A16
  inc z:scratch
  lda z:scratch
  cmp #SPRITES
  bne loop
  A8
  lda #$AA                ; sprites 0-3 large (16x16), X bit 8 clear
  sta oam_buf + 512
  A16
  rts
.endproc

; Live text: frame counter in decimal (through the divider), pad word and sound-driver
; position in hexadecimal, the scene's mode number. A16 in and out.
.proc update_text
  .a16
  .i16
  lda z:frame_count
  sta z:scratch
  ldx #(3 * 64 + 12 * 2)  ; last of five digits
  ldy #5
digit:
  lda z:scratch
  sta WRDIVL
  A8
  lda #10
  sta WRDIVB
  nop                     ; the quotient takes sixteen cycles
  nop
  nop
  nop
  nop
  nop
  nop
  nop
  A16
  lda RDDIVL
  sta z:scratch
  lda RDMPYL              ; remainder
  clc
  adc #($2000 + '0' - $20)
  sta text_buf, x
  dex
  dex
  dey
  bne digit

  lda z:pad_now
  sta z:scratch
  lda #4
  ldx #(4 * 64 + 11 * 2)
  jsr put_hex

  A8
  lda APUIO1              ; the driver reports its song position on port 1
  sta z:spc_step
  A16
  lda z:spc_step
  and #$00FF
  sta z:scratch
  lda #2
  ldx #(6 * 64 + 9 * 2)
  jsr put_hex

  lda z:video_mode
  and #$00FF
  beq :+
  lda #($2000 + '7' - $20)
  bra :++
: lda #($2000 + '1' - $20)
: sta text_buf + (5 * 64 + 8 * 2)
  rts
.endproc

; Writes A (count) hexadecimal digits of the word in scratch, the last at text offset X.
; A16, I16.
.proc put_hex
  .a16
  .i16
  sta z:scratch + 2
loop:
  lda z:scratch
  and #$000F
  asl a
  tay
  lda hex_tiles, y
  sta text_buf, x
  lsr z:scratch
  lsr z:scratch
  lsr z:scratch
  lsr z:scratch
  dex
  dex
  dec z:scratch + 2
  bne loop
  rts
.endproc

.segment "RODATA"
hex_tiles:
.repeat 16, i
  .word $2000 + (i < 10) * ('0' - $20 + i) + (i >= 10) * ('A' - $20 + i - 10)
.endrep
