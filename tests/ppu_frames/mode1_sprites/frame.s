; BG mode 1 with three layers (BG3 in front through BGMODE bit 3) and 16x16 sprites with every flip
; and all four priorities against the layers.
.include "../ppu_frames.inc"
.include "../common_gfx.inc"

.segment "RODATA"
; BG1: a block of ramp tiles, its right half with the priority bit.
map1:
  .repeat 1024, i
    .word (((i / 32) >= 4) & ((i / 32) < 20) & ((i .mod 32) >= 2) & ((i .mod 32) < 14)) * (1 | (((i .mod 32) >= 8) << 13))
  .endrep
; BG2: stripes everywhere in palette 1, the lower half with the priority bit.
map2:
  .repeat 1024, i
    .word 2 | (1 << 10) | (((i / 32) >= 16) << 13)
  .endrep
; BG3: a HUD bar of 2-bit ramp tiles on rows 20-25 with the priority bit.
map3:
  .repeat 1024, i
    .word (((i / 32) >= 20) & ((i / 32) < 26)) * (1 | (2 << 10) | $2000)
  .endrep
; x, y, tile, attribute (vhoopppc)
oam_low:
  .byte 24, 40, 0, $30
  .byte 60, 40, 0, $70
  .byte 96, 40, 0, $B2
  .byte 132, 40, 0, $F4
  .byte 0, 100, 0, $00
  .byte 56, 70, 0, $20
  .byte 200, 164, 0, $30
  .byte 160, 120, 1, $26

.segment "CODE"
setup:
        vram_dma bg_tiles, $0000, 160
        vram_dma bg_tiles2, $2000, 80
        vram_dma obj_tiles, $4000, 576
        vram_dma map1, $1000, 2048
        vram_dma map2, $1400, 2048
        vram_dma map3, $1800, 2048
        cgram_dma palette, 0, 512
        oam_dma oam_low, 32
        stz     $2102
        lda     #$01
        sta     $2103
        lda     #$AA            ; sprites 0-3 large
        sta     $2104
        lda     #$2A            ; sprites 4-6 large, 7 small
        sta     $2104
        lda     #$09
        sta     $2105
        lda     #$10
        sta     $2107
        lda     #$14
        sta     $2108
        lda     #$18
        sta     $2109
        stz     $210B
        lda     #$02
        sta     $210C
        lda     #$02
        sta     $2101
        lda     #$17
        sta     $212C
        lda     #$0F
        sta     $2100
        rts
frame:
        rts
