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
        vram_dma bg_tiles, $0000, 160
        vram_dma map1, $1000, 2048
        vram_dma map2, $1400, 2048
        cgram_dma palette, 0, 512
        lda     #$01
        sta     $2105
        lda     #$10
        sta     $2107
        lda     #$14
        sta     $2108
        stz     $210B
        lda     #$03
        sta     $212C
        lda     #$02
        sta     $4310           ; HDMA channel 1: one register written twice
        lda     #$0D
        sta     $4311           ; BG1HOFS
        ldx     #.loword(scroll_table)
        stx     $4312
        lda     #^scroll_table
        sta     $4314
        lda     #$02
        sta     $420C
        lda     #$0F
        sta     $2100
        rts
frame:
        rts
