; Colour math in four bands of 56 lines, switched per line by HDMA on CGWSEL/CGADSUB: BG1 (a
; checkerboard of ramp tiles over the backdrop) on the main screen, BG2 stripes on the sub screen,
; the colour window made of window 1 (x 48-143) XOR window 2 (x 112-207).
;   band 1: add the fixed colour to BG1 and the backdrop
;   band 2: subtract the sub screen, halved
;   band 3: main colour kept outside the window only (clip inside), half add inside only
;   band 4: main colour kept inside only, full add outside only
.include "../ppu_frames.inc"
.include "../common_gfx.inc"

.segment "RODATA"
map1:
  .repeat 1024, i
    .word (((i / 32) + (i .mod 32)) & 1) * (1 | (((i / 32) & 3) << 10))
  .endrep
map2:
  .repeat 1024, i
    .word 2 | (((i .mod 32) / 8) << 10)
  .endrep
math_table:
  .byte 56, $00, $21
  .byte 56, $02, $E1
  .byte 56, $92, $61
  .byte 56, $62, $21
  .byte 0

.segment "CODE"
setup:
        bg12_setup map1, map2
        lda     #$01
        sta     $212C           ; main: BG1
        lda     #$02
        sta     $212D           ; sub: BG2
        lda     #48
        sta     $2126
        lda     #143
        sta     $2127
        lda     #112
        sta     $2128
        lda     #207
        sta     $2129
        lda     #$A0
        sta     $2125           ; colour window: windows 1 and 2
        lda     #$08
        sta     $212B           ; colour window logic: XOR
        lda     #$34
        sta     $2132           ; fixed colour: red 20
        lda     #$4A
        sta     $2132           ; green 10
        lda     #$80
        sta     $2132           ; blue 0
        hdma1   $01, $30, math_table    ; two registers, $2130 and $2131
        lda     #$0F
        sta     $2100
        rts
frame:
        rts
