; A brightness fade: each NMI writes the frame count (1-15) to INIDISP, and from frame count 16 on
; the screen is in forced blank at full brightness. BG1 shows ramp tiles over BG2 stripes.
.include "../ppu_frames.inc"
.include "../common_gfx.inc"

.segment "RODATA"
map1:
  .repeat 1024, i
    .word (((i .mod 32) & 2) = 0) * (1 | (((i / 32) & 7) << 10))
  .endrep
map2:
  .repeat 1024, i
    .word 2 | (6 << 10)
  .endrep

.segment "CODE"
setup:
        bg12_setup map1, map2
        lda     #$03
        sta     $212C
        lda     #$01
        sta     $2100
        rts
frame:
        lda     $01
        bne     @blank
        lda     $00
        cmp     #16
        bcs     @blank
        sta     $2100
        rts
@blank: lda     #$8F
        sta     $2100
        rts
