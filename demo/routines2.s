; The routine library, bank 2: the campaign the demo plays out in the game's own work-RAM
; cells (clock, money, reputation, squads, towns and a raider, battle damage, tarot hand,
; zodiac stones, a BCD score), the screen-state bytes of the imitated game screens, and the
; vertical-blank uploads.
;
; Every routine sits in a slot of its own at a fixed address, so the entries below stay put.
; Entered with JSL (return RTL) or JSR (return RTS, called only from this bank), with the
; accumulator (M) and index (X) widths given:
;
;   entry     name             call  M   X   called from
;   $02:8000  world_init       JSL   8   16  reset
;   $02:8100  world_tick       JSL   16  16  main loop, every frame
;   $02:8200  scene_enter      JSL   8   16  main loop, every frame
;   $02:8300  nmi_upload       JSL   8   16  NMI handler, every frame the main loop finished
;   $02:8400  clock_tick       JSR   16  16  world_tick
;   $02:8480  pay_income       JSR   16  16  clock_tick (at noon)
;   $02:8500  sum_liberated    JSR   16  16  pay_income
;   $02:8580  raider_step      JSR   16  16  world_tick
;   $02:8600  reputation_step  JSR   16  16  world_tick
;   $02:8680  stone_step       JSR   16  16  world_tick
;   $02:8700  battle_step      JSR   16  16  world_tick
;   $02:8780  add_score        JSR   16  16  world_tick, clock_tick, battle_step
;   $02:8800  hand_step        JSR   16  16  world_tick
;
; The bank 0 entries are listed in routines0.s. None of these routines uses JSL, an indirect
; jump or XCE, and none reads a register whose value depends on timing.
.include "demo.inc"


; Exported so that the linker's label file names every entry (bank offsets: the entries
; are in bank 2).
.export world_init, world_tick, scene_enter, nmi_upload, clock_tick, pay_income
.export sum_liberated, raider_step, reputation_step, stone_step, battle_step, add_score
.export hand_step

LIB_BANK = $02
LIB_LONG = LIB_BANK << 16   ; labels here are bank offsets (.org): add this for long modes

; Pads up to the routine's fixed address; fails to assemble when the previous routine has
; outgrown its slot.
.macro SLOT addr
  .assert * <= addr, error, "routine library: a routine overruns its slot"
  .res addr - *, $00
.endmacro

MINUTE_FRAMES = 2       ; frames per minute of the game clock (a day is 48 seconds)
NOON          = 12
STONE_FRAMES  = 240     ; frames between two zodiac stones found
STONE_SLOT    = 4       ; inventory bytes 4-15 hold the twelve stones, 0 while not found
ZODIAC_FIRST  = $50     ; item code of stone 0
HIT_FRAMES    = 6       ; frames between two exchanges of blows
HAND_FRAMES   = $30     ; frames (BCD) between two turns of the tarot hand
HAND_CARDS    = 6       ; cards held; the rest of the 14-byte hand is $FF
CARD_STEP     = 7       ; next card drawn: (card + 7) mod 22
LOC_LIBERATED = $01     ; location flag bits
LOC_HIDDEN    = $02
RAID_NEAR     = 40      ; the raider's X distance to its town when it takes the town
RAID_FAR      = 340     ; and at its camp
UNIT_DP       = $1800   ; direct page for the unit table: unit_x is UNIT_DP + $AF
MARKER_VRAM   = $6800   ; sprite tile $80 (tiles at $6000)

.segment "LIB2"
.org $8000

; ---------------------------------------------------------------------------------------
; The campaign's starting position. A8, I16.
.proc world_init
  .a8
  .i16
  php
  phb
  A16
  ldx #unit_image
  ldy #unit_x
  lda #(unit_image_end - unit_image - 1)
  mvn #LIB_BANK, #$7E                   ; unit slots, X and Y tables together
  ldx #place_image
  ldy #loc_x
  lda #(place_image_end - place_image - 1)
  mvn #LIB_BANK, #$7E                   ; towns: positions, income, alignment, flags
  ldx #items_image
  ldy #inventory
  lda #(items_image_end - items_image - 1)
  mvn #LIB_BANK, #$7E
  ldx #hand_image
  ldy #tarot_hand
  lda #(hand_image_end - hand_image - 1)
  mvn #LIB_BANK, #$7E                   ; data bank is $7E from here on

  lda #192
  sta z:cam_x
  lda #160
  sta z:cam_y
  stz a:cam_min_x
  stz a:cam_min_y
  lda #768
  sta a:cam_max_x
  lda #800
  sta a:cam_max_y
  lda #128
  sta a:map_width
  sta a:map_height
  sta a:cursor_map_x
  lda #112
  sta a:cursor_map_y
  lda #12000
  sta a:funds
  stz a:funds + 2
  lda #1
  sta z:enemy_dir
  lda #STONE_FRAMES
  sta z:stone_phase
  lda #0
  sta f:player_damage
  sta f:enemy_damage

  A8
  lda #11
  sta a:clock_hour
  lda #30
  sta a:clock_minute
  lda #60
  sta a:reputation
  lda #3
  sta f:lord_level
  lda #72
  sta f:squad_align
  lda #0
  sta f:battle_flag
  lda #MINUTE_FRAMES
  sta z:tick_phase
  lda #HAND_FRAMES
  sta z:hand_phase
  lda #9
  sta z:card_next
  lda #HIT_FRAMES
  sta z:hit_phase
  lda #$FF
  sta z:scene_shown                     ; no screen state written yet
  plb
  plp
  rtl
.endproc

; ---------------------------------------------------------------------------------------
; One frame of the campaign. Runs its steps with data bank $7E and direct page 0. A16, I16.
SLOT $8100
.proc world_tick
  .a16
  .i16
  php
  phb
  phd
  pea $7E7E
  plb
  plb
  lda #$0000
  tcd
  jsr clock_tick
  jsr raider_step
  jsr reputation_step
  jsr stone_step
  jsr battle_step
  jsr hand_step
  lda z:pad_now
  and #(PAD_UP | PAD_DOWN | PAD_LEFT | PAD_RIGHT)
  beq :+
  pea $0001                             ; a point for every frame the formation marches
  jsr add_score
  pla
: pld
  plb
  plp
  rtl
.endproc

; ---------------------------------------------------------------------------------------
; When the Select button has changed the scene, writes the screen-state bytes the game has
; on that screen (field_addr x scene_values), and stages the marker tiles for the world
; map. A8, I16.
SLOT $8200
.proc scene_enter
  .a8
  .i16
  lda z:demo_scene
  cmp z:scene_shown
  bne change
  rtl
change:
  sta z:scene_shown
  php
  phb
  phk
  plb                                   ; the tables below by absolute addressing
  A16
  and #$00FF
  sta z:sum_tmp
  asl a
  adc z:sum_tmp
  asl a
  asl a                                 ; scene * FIELDS (12)
  tay
  ldx #0
field:
  lda f:LIB_LONG | field_addr, x
  sta z:far_ptr
  A8
  lda f:LIB_LONG | (field_addr + 2), x
  sta z:far_ptr + 2
  lda scene_values, y
  sta [far_ptr]
  A16
  iny
  inx
  inx
  inx
  cpx #(FIELDS * 3)
  bne field

  lda #0                                ; every battle starts afresh
  sta f:player_damage
  sta f:enemy_damage
  lda z:demo_scene
  and #$00FF
  cmp #SCENE_WORLD
  bne done
  ldx #.loword(marker_tiles)
  ldy #marker_stage
  lda #(marker_tiles_end - marker_tiles - 1)
  mvn #^marker_tiles, #$7E
  A8
  inc z:marker_ready                    ; the NMI copies them to VRAM
  A16
done:
  plb
  plp
  rtl
.endproc

; ---------------------------------------------------------------------------------------
; Vertical blank: the sprite table, the live text rows and, when staged, the marker tiles
; go to the PPU by general DMA on channel 0. Data bank 0. A8, I16.
SLOT $8300
.proc nmi_upload
  .a8
  .i16
  stz OAMADDL
  stz OAMADDH
  DMA0 $00, $2104, oam_buf, 544
  lda #$80
  sta VMAIN
  ldx #$5C00
  stx VMADDL
  DMA0 $01, $2118, text_buf, TEXT_LIVE_BYTES
  lda z:marker_ready
  beq done
  ldx #MARKER_VRAM
  stx VMADDL
  DMA0 $01, $2118, ($7E0000 | marker_stage), 1024
  stz z:marker_ready
done:
  rtl
.endproc

; ---------------------------------------------------------------------------------------
; The game clock: a minute every MINUTE_FRAMES frames; the towns pay at noon. A16, I16.
SLOT $8400
.proc clock_tick
  .a16
  .i16
  A8
  dec z:tick_phase
  bne done
  lda #MINUTE_FRAMES
  sta z:tick_phase
  lda a:clock_minute
  inc a
  cmp #60
  bcc set_minute
  lda a:clock_hour
  inc a
  cmp #24
  bcs midnight
  sta a:clock_hour
  cmp #NOON
  bne new_hour
  A16
  jsr pay_income
  A8
  bra new_hour
midnight:
  lda #0
  sta a:clock_hour
new_hour:
  A16
  pea $0001                             ; a point for every hour the campaign lasts
  jsr add_score
  pla
  A8
  lda #0
set_minute:
  sta a:clock_minute
done:
  A16
  rts
.endproc

; Adds the income of the liberated towns to the money (32 bits). A16, I16.
SLOT $8480
.proc pay_income
  .a16
  .i16
  pea loc_income
  jsr sum_liberated
  plx
  clc
  adc a:funds
  sta a:funds
  lda a:funds + 2
  adc #0
  sta a:funds + 2
  rts
.endproc

; Sum of the words of the table whose address the caller pushed (bank: the data bank) over
; the liberated locations, in A. A16, I16.
SLOT $8500
.proc sum_liberated
  .a16
  .i16
  stz z:sum_tmp
  ldx #0                                ; location
  ldy #0                                ; its word in the table
loop:
  A8
  lda a:loc_flags, x
  cmp #$55
  beq skip                              ; never set up
  ror a                                 ; bit 0, liberated, into the carry
  bcc skip
  A16
  lda (3, s), y
  clc
  adc z:sum_tmp
  sta z:sum_tmp
  A8
skip:
  A16
  iny
  iny
  inx
  cpx #LOCATIONS
  bne loop
  lda z:sum_tmp
  rts
.endproc

; The raider (unit slot RAIDER) marches on town RAIDER_TOWN, takes it, falls back to its
; camp, and the town is liberated again. Direct page on the unit table. A16, I16.
SLOT $8580
.proc raider_step
  .a16
  .i16
  phd
  pea UNIT_DP
  pld
  ldx #(RAIDER * 2)
  lda z:<(unit_x - UNIT_DP), x
  sec
  sbc a:enemy_dir
  sta z:<(unit_x - UNIT_DP), x
  sec
  sbc a:loc_x + RAIDER_TOWN * 2
  cmp #RAID_NEAR
  beq arrived
  cmp #RAID_FAR
  bne done
  lda #1                                ; back at camp: the town is free again
  sta a:enemy_dir
  A8
  lda #LOC_LIBERATED
  tsb a:loc_flags + RAIDER_TOWN
  A16
  bra done
arrived:
  lda #$FFFF                            ; the town falls; the raider turns back
  sta a:enemy_dir
  A8
  lda #LOC_LIBERATED
  trb a:loc_flags + RAIDER_TOWN
  A16
done:
  pld
  rts
.endproc

; Reputation drifts up to 100 and back down to 40, a point every 16 frames. A16, I16.
SLOT $8600
.proc reputation_step
  .a16
  .i16
  lda z:frame_count
  and #$000F
  bne done
  A8
  bit z:rep_dir                         ; bit 7: falling
  bmi falling
  inc a:reputation
  lda a:reputation
  cmp #100
  bcc done8
  lda #$80
  sta z:rep_dir
  bra done8
falling:
  dec a:reputation
  lda a:reputation
  cmp #40
  bne done8
  stz z:rep_dir
done8:
  A16
done:
  rts
.endproc

; Every STONE_FRAMES frames the next zodiac stone is found and the leader gains a level;
; after the twelfth, the stones scatter again and the leader starts over. The best squad's
; alignment follows the leader's level. A16, I16.
SLOT $8680
.proc stone_step
  .a16
  .i16
  dec z:stone_phase
  bne done
  lda #STONE_FRAMES
  sta z:stone_phase
  php
  A8
  I8
  ldy #0
find:
  lda a:inventory + STONE_SLOT, y
  beq found
  iny
  cpy #12
  bne find
  ldy #11
clear:
  lda #0
  sta a:inventory + STONE_SLOT, y
  dey
  bpl clear
  lda #1
  bra level
found:
  tya
  clc
  adc #ZODIAC_FIRST
  sta a:inventory + STONE_SLOT, y
  lda f:lord_level
  inc a
level:
  sta f:lord_level
  asl a
  adc #66
  sta f:squad_align
  plp
done:
  rts
.endproc

; In battle: both sides land a blow every HIT_FRAMES frames, worth 25 points. A16, I16.
SLOT $8700
.proc battle_step
  .a16
  .i16
  lda z:demo_scene
  and #$00FF
  cmp #SCENE_BATTLE
  beq fight
  rts
fight:
  A8
  dec z:hit_phase
  bne done8
  lda #HIT_FRAMES
  sta z:hit_phase
  A16
  lda f:player_damage
  clc
  adc #3
  cmp #1000
  bcc :+
  lda #1                                ; the next battle
  sta f:enemy_damage
: sta f:player_damage
  lda f:enemy_damage
  inc a
  inc a
  sta f:enemy_damage
  pea $0025
  jsr add_score
  pla
  A8
done8:
  A16
  rts
.endproc

; Adds the BCD word the caller pushed to the six-digit BCD score. A16, I16.
SLOT $8780
.proc add_score
  .a16
  .i16
  sed
  lda 3, s
  clc
  adc z:score
  sta z:score
  A8
  lda z:score + 2
  adc #0
  sta z:score + 2
  A16
  cld
  rts
.endproc

; The tarot hand turns every HAND_FRAMES frames (a BCD countdown): the cards move up a
; place and the next card is drawn into the first. A16, I16.
SLOT $8800
.proc hand_step
  .a16
  .i16
  A8
  sed
  lda z:hand_phase
  sec
  sbc #1
  sta z:hand_phase
  cld
  bne done8
  lda #HAND_FRAMES
  sta z:hand_phase
  A16
  phb
  ldx #(tarot_hand + HAND_CARDS - 2)
  ldy #(tarot_hand + HAND_CARDS - 1)
  lda #(HAND_CARDS - 2)
  mvp #$7E, #$7E
  plb
  A8
  lda z:card_next
  sta a:tarot_hand
  clc
  adc #CARD_STEP
  cmp #22
  bcc :+
  sbc #22
: sta z:card_next
done8:
  A16
  rts
.endproc

; ---------------------------------------------------------------------------------------
; Tables.
SLOT $9000

FIELDS = 12
.macro FIELD addr
  .faraddr addr
.endmacro
field_addr:                             ; the game's screen-state cells
  FIELD tarot_flag
  FIELD screen_state
  FIELD screen_sub
  FIELD battle_state
  FIELD cursor_x
  FIELD cursor_y
  FIELD menu_kind
  FIELD world_flag
  FIELD world_flag + 1
  FIELD game_state
  FIELD stage_state
  FIELD battle_flag

scene_values:    ; $10 $CB $CC $CE 104  105  106  7A2 7A3  7BA  14E6 F92B
  .byte            0,  1, $10,  0,  0,   0,   0,   0,  0,  $FF, $80,  0   ; stage map
  .byte            0,  1, $10,  3,  0,   0,   0,   0,  0,  $FF, $20,  1   ; battle
  .byte            0,  3, $0D,  0,  0, $E0,   0,   1,  0,  $FF, $20,  0   ; world map
  .byte            1,  3,   3,  0,  0,   0,   0,   0,  0,  $FF, $20,  0   ; tarot reading
  .byte            0,  1,   0,  0,  6,  48, $CC,   0,  0,  $FF, $20,  0   ; formation menu
.assert * - scene_values = FIELDS * SCENE_COUNT, error, "scene table size"

NONE = $FFFF
unit_image:                             ; slots 0-5 squads, 10 the raider
  .word 300, 340, 420, 520, 600, 700, NONE, NONE, NONE, NONE
  .word 280 + RAID_FAR, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE
  .word 260, 300, 200, 380, 300, 520, NONE, NONE, NONE, NONE
  .word 480 + 40, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE
unit_image_end:
.assert unit_image_end - unit_image = UNIT_SLOTS * 4, error, "unit table size"

place_image:                            ; the work RAM from loc_x to the end of loc_flags
  .word 180, 360, 280, 560, 760, 640, 400, 860         ; X
  .res (LOCATIONS - 8) * 2, $FF
  .res loc_y - loc_x - LOCATIONS * 2, 0
  .word 200, 140, 480, 240, 160, 720, 700, 760         ; Y
  .res (LOCATIONS - 8) * 2, $FF
  .res loc_income - loc_y - LOCATIONS * 2, 0
  .word 600, 800, 700, 500, 400, 900, 300, 650         ; income
  .res (LOCATIONS - 8) * 2, 0
  .res loc_align - loc_income - LOCATIONS * 2, 0
  .byte 70, 64, 76, 58, 40, 60, 50, 82                 ; alignment
  .res LOCATIONS - 8, 0
  .res loc_flags - loc_align - LOCATIONS, 0
  .byte LOC_LIBERATED, LOC_LIBERATED, LOC_LIBERATED, LOC_LIBERATED | LOC_HIDDEN
  .byte 0, LOC_LIBERATED, LOC_HIDDEN, LOC_LIBERATED
  .res LOCATIONS - 8, 0
place_image_end:
.assert RAIDER_TOWN = 2, error, "unit_image places the raider by town 2"

items_image:                            ; four items, no zodiac stone yet
  .byte $01, $12, $23, $34
  .res 60, 0
items_image_end:

hand_image:
  .byte 7, 3, 12, 0, 19, 21
  .res 14 - HAND_CARDS, $FF
hand_image_end:

; 24-bit entries for JSL from the other banks.
lib_world_init  = LIB_LONG | world_init
lib_world_tick  = LIB_LONG | world_tick
lib_scene_enter = LIB_LONG | scene_enter
lib_nmi_upload  = LIB_LONG | nmi_upload
