; BG mode 7: a rotated and scaled plane of 4x4-character checks (characters 1-4), seen so that its
; top-left corner is on screen. The NMI switches the outside-plane setting by the frame count:
; below 6 the plane wraps (M7SEL $00), below 12 outside is transparent ($80), then outside is
; filled with character 0 ($C0), a fine grid.
.include "../ppu_frames.inc"


.segment "RODATA"
; Character 0: colour 200 with a grid line (207) on its top row and left column; characters 1-4:
; diagonal ramps in the hues of palette blocks 0-3.
m7_chars:
  .repeat 5, c
    .repeat 64, k
      gx .set k .mod 8
      gy .set k / 8
      .byte (c = 0) * (200 + ((gx = 0) | (gy = 0)) * 7) + (c > 0) * ((c - 1) * 16 + 4 + ((gx + gy) & 7))
    .endrep
  .endrep
; The four map row patterns (row bits 2-3 = p).
m7_rows:
  .repeat 4, p
    .repeat 128, col
      .byte ((p ^ (col >> 2)) & 3) + 1
    .endrep
  .endrep
palette:
  palette256

.segment "CODE"
setup:
        cgram_dma palette, 0, 512
        ; Characters: high bytes of words 0-319.
        stz     $2116
        stz     $2117
        stz     $4300
        lda     #$19
        sta     $4301
        ldx     #.loword(m7_chars)
        stx     $4302
        lda     #^m7_chars
        sta     $4304
        ldx     #320
        stx     $4305
        lda     #$01
        sta     $420B
        ; Map: low bytes of words 0-16383, character (((row ^ column) >> 2) & 3) + 1, one DMA of
        ; the matching row pattern per row.
        stz     $2115
        stz     $2116
        stz     $2117
        lda     #$18
        sta     $4301
        lda     #^m7_rows
        sta     $4304
        ldy     #0
@row:   tya
        lsr
        lsr
        rep     #$20
        .a16
        and     #$0003
        xba
        lsr
        clc
        adc     #.loword(m7_rows)
        sta     $4302
        lda     #128
        sta     $4305
        sep     #$20
        .a8
        lda     #$01
        sta     $420B
        iny
        cpy     #128
        bne     @row
        lda     #$07
        sta     $2105
        write2  $211B, $00C0    ; M7A
        write2  $211C, $0060    ; M7B
        write2  $211D, $FFA0    ; M7C
        write2  $211E, $00C0    ; M7D
        write2  $211F, 128      ; M7X
        write2  $2120, 112      ; M7Y
        write2  $210D, $1F60    ; M7HOFS -160
        write2  $210E, $1F9C    ; M7VOFS -100
        lda     #$01
        sta     $212C
        lda     #$0F
        sta     $2100
        rts
frame:
        lda     $00
        cmp     #6
        bcc     @wrap
        cmp     #12
        bcc     @clear
        lda     #$C0
        bra     @set
@wrap:  lda     #$00
        bra     @set
@clear: lda     #$80
@set:   sta     $211A
        rts
