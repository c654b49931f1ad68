; Per-line scroll through HDMA: channel 1 writes BG1HOFS on every line from a table of a
; triangle wave (0 to 30 and back every 32 lines), bending BG1's bars into zigzags over BG2.
.include "../ppu_frames.inc"
.include "../common_gfx.inc"

; Triangle wave: 0, 2, .. 30 and back down every 32 lines.
.macro wave_bytes first
  .repeat 112, n
    w .set (first + n) & 31
    .byte ((w < 16) * w + (w >= 16) * (31 - w)) * 2, 0
  .endrep
.endmacro

.segment "RODATA"
map1:
  .repeat 1024, i
    .word 4 | ((((i .mod 32) / 4) & 3) << 10)
  .endrep
map2:
  .repeat 1024, i
    .word 2 | (3 << 10)
  .endrep
scroll_table:
  .byte $80 | 112
  wave_bytes 0
  .byte $80 | 112
  wave_bytes 112
  .byte 0

.segment "CODE"
setup:
        bg12_setup map1, map2
        lda     #$03
        sta     $212C
        hdma1   $02, $0D, scroll_table  ; BG1HOFS, one register written twice
        lda     #$0F
        sta     $2100
        rts
frame:
        rts
