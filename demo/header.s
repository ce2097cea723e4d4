; Internal header and interrupt vectors at the top of bank 0 (LoROM file offset $7FC0).
.include "demo.inc"

.segment "HEADER"
  .byte "VARNHOLD DEMO        "   ; title, 21 bytes
  .byte $20                       ; LoROM, slow ROM
  .byte $00                       ; ROM only
  .byte $0B                       ; ROM size class: up to 2 MiB
  .byte $00                       ; no cartridge RAM
  .byte $01                       ; North America (NTSC)
  .byte $00                       ; maker (no extended header)
  .byte $00                       ; version
  .word $FFFF                     ; checksum complement: filled in by finish_rom.py
  .word $0000                     ; checksum: filled in by finish_rom.py

.segment "VECTORS"
  ; Native mode: -, -, COP, BRK, ABORT, NMI, -, IRQ
  .word 0, 0, empty_handler, empty_handler, empty_handler, nmi_handler, 0, irq_handler
  ; Emulation mode: -, -, COP, -, ABORT, NMI, RESET, IRQ/BRK. The demo leaves emulation
  ; mode before enabling interrupts, so only RESET matters here.
  .word 0, 0, empty_handler, 0, empty_handler, empty_handler, reset, empty_handler
