; The sound driver: SPC700 code and data, assembled for sound-CPU address $0200 and kept in
; bank 1 of the cartridge until spc_upload sends it over. It plays a looping two-voice tune
; (lead and bass, BRR samples from brr.py) with echo, paced by timer 0, and reports its song
; position on port 1.
.include "demo.inc"
.include "spc700.inc"

; S-DSP registers (voice registers: voice number in the high nibble).
V_VOLL  = $00
V_VOLR  = $01
V_PITCHL = $02
V_PITCHH = $03
V_SRCN  = $04
V_ADSR1 = $05
V_ADSR2 = $06
MVOLL   = $0C
MVOLR   = $1C
EVOLL   = $2C
EVOLR   = $3C
KON     = $4C
KOF     = $5C
FLG     = $6C
EFB     = $0D
PMON    = $2D
NON     = $3D
EON     = $4D
DIR     = $5D
ESA     = $6D
EDL     = $7D
FIR     = $0F          ; coefficient k at FIR + k * $10

; Sound-CPU registers.
PORT1   = $F5
T0DIV   = $FA
T0OUT   = $FD
CONTROL = $F1

; Driver variables in the sound CPU's direct page (cleared by the boot program).
tick    = $10          ; timer ticks left until the next step
step    = $11          ; song position
kon     = $12          ; voices to key on this step

TEMPO   = 12           ; timer ticks (about 100 a second) per step
ECHO_PAGE = $C0        ; echo buffer $C000-$D7FF (EDL 3: 6 KiB)

; Notes: 1 = C2, counting semitones (pitch table in brr.py).
E2 = 5
F2 = 6
G2 = 8
A2 = 10
E3 = 17
F3 = 18
G3 = 20
A3 = 22
G4 = 32
A4 = 34
B4 = 36
C5 = 37
D5 = 39
E5 = 41
G5 = 44
A5 = 46

SPC_LOAD_ADDR = $0200

.segment "DATA1"
spc_image:
.org SPC_LOAD_ADDR

; Sample directory (DIR page $02): start and loop address of each sample.
directory:
  .word lead_sample, lead_sample
  .word bass_sample, bass_sample

SPC_ENTRY:
  clrp
  mov_x_imm $EF
  mov_sp_x
  dsp FLG, $60                     ; muted, echo writes off while the echo is set up
  dsp DIR, >directory
  dsp KOF, $00
  dsp NON, $00
  dsp PMON, $00
  dsp MVOLL, $60
  dsp MVOLR, $60
  dsp ESA, ECHO_PAGE
  dsp EDL, 3
  dsp EFB, $48                     ; feedback a little over half
  dsp EVOLL, $28
  dsp EVOLR, $28
  dsp FIR + $00, $7F               ; plain delay, no filtering
  dsp FIR + $10, $00
  dsp FIR + $20, $00
  dsp FIR + $30, $00
  dsp FIR + $40, $00
  dsp FIR + $50, $00
  dsp FIR + $60, $00
  dsp FIR + $70, $00
  dsp EON, $03                     ; both voices feed the echo

  dsp $00 + V_VOLL, $50            ; voice 0: lead, a little left
  dsp $00 + V_VOLR, $38
  dsp $00 + V_SRCN, 0
  dsp $00 + V_ADSR1, $BF           ; instant attack, decay rate 3
  dsp $00 + V_ADSR2, $AA           ; sustain level 5, slow sustain fall
  dsp $10 + V_VOLL, $40            ; voice 1: bass, a little right
  dsp $10 + V_VOLR, $58
  dsp $10 + V_SRCN, 1
  dsp $10 + V_ADSR1, $8F
  dsp $10 + V_ADSR2, $E8
  dsp FLG, $00                     ; sound on, echo writes on

  mov_dp_imm T0DIV, 80             ; 8,010 Hz / 80: about 100 ticks a second
  mov_dp_imm CONTROL, $01          ; timer 0 on, boot program hidden
  mov_dp_imm tick, 1
  mov_dp_imm step, 0

wait_tick:
  mov_a_dp T0OUT                   ; reading clears the tick count
  beq_rel wait_tick
  dec_dp tick
  bne_rel wait_tick
  mov_dp_imm tick, TEMPO
  mov_dp_imm kon, 0

  mov_x_dp step
  mov_a_absx melody
  beq_rel no_lead                  ; 0: the lead holds its note
  mov_y_a
  mov_a_absy pitch_lo
  dsp_a $00 + V_PITCHL
  mov_a_absy pitch_hi
  dsp_a $00 + V_PITCHH
  or_dp_imm kon, $01
no_lead:
  mov_a_absx bassline
  beq_rel no_bass
  mov_y_a
  mov_a_absy pitch_lo
  dsp_a $10 + V_PITCHL
  mov_a_absy pitch_hi
  dsp_a $10 + V_PITCHH
  or_dp_imm kon, $02
no_bass:
  mov_a_dp kon
  beq_rel no_key
  dsp_a KON
no_key:
  inc_dp step
  mov_a_dp step
  cmp_a_imm SONG_STEPS
  bne_rel no_wrap
  mov_dp_imm step, 0
no_wrap:
  mov_a_dp step
  mov_dp_a PORT1
  jmp_abs wait_tick

; The tune: one byte per step, a note number or 0 to hold.
melody:
  .byte A4, 0, C5, 0, E5, 0, D5, C5,  B4, 0, G4, 0, B4, 0, D5, 0
  .byte C5, 0, E5, 0, A5, 0, G5, E5,  D5, 0, B4, 0, C5, 0, B4, 0
SONG_STEPS = * - melody
bassline:
  .byte A2, 0, 0, 0, A3, 0, 0, 0,  G2, 0, 0, 0, G3, 0, 0, 0
  .byte F2, 0, 0, 0, F3, 0, 0, 0,  E2, 0, 0, 0, E3, 0, E2, 0
.assert * - bassline = SONG_STEPS, error, "melody and bass line differ in length"

pitch_lo:     .incbin "pitch.bin", 0, 64
pitch_hi:     .incbin "pitch.bin", 64, 64
lead_sample:  .incbin "lead.brr"
bass_sample:  .incbin "bass.brr"
.assert * <= ECHO_PAGE * 256, error, "driver overlaps the echo buffer"

.reloc
spc_image_end:
