; Widescreen at 64 extra columns per side. BG1 (blocks of ramp tiles) is drawn into the extra
; columns from its tilemap; BG2 (a 64-column map whose two screens use different hues, scrolled by
; 40) has a repeat band on lines 0-47, where its sides repeat the console columns' opposite ends.
; Sprites sit in the left and right extra columns and in the centre.
.include "../ppu_frames.inc"
.include "../common_gfx.inc"

.segment "RODATA"
map1:
  .repeat 1024, i
    .word ((((i / 32) / 4) + ((i .mod 32) / 4)) & 1) * (3 | (5 << 10))
  .endrep
map2:
  .repeat 2048, i
    .word 2 | (((i / 1024) * 4 + ((i .mod 32) / 8)) << 10)
  .endrep
; x, y, tile, attribute; the x high bits are set in the high table.
oam_low:
  .byte 216, 60, 0, $30          ; x = -40
  .byte 34, 100, 0, $32          ; x = 290
  .byte 196, 150, 0, $74         ; x = -60, h-flip
  .byte 120, 120, 0, $36

.segment "CODE"
setup:
        vram_dma bg_tiles, $0000, 160
        vram_dma obj_tiles, $4000, 576
        vram_dma map1, $1000, 2048
        vram_dma map2, $1400, 4096
        cgram_dma palette, 0, 512
        oam_dma oam_low, 16
        stz     $2102
        lda     #$01
        sta     $2103
        lda     #$BF            ; sprites 0-2 large with x bit 8, sprite 3 large
        sta     $2104
        lda     #$01
        sta     $2105
        lda     #$10
        sta     $2107
        lda     #$15            ; 64x32 map
        sta     $2108
        stz     $210B
        write2  $210F, 40       ; BG2HOFS
        lda     #$02
        sta     $2101
        lda     #$13
        sta     $212C
        lda     #$0F
        sta     $2100
        rts
frame:
        rts
