; The sequence check's cartridge: a blue backdrop, NMI and the automatic joypad read every frame,
; 2 KiB of battery RAM ($70:0000). Byte 0 counts frames. Bytes 1-15 hold the player's progress and
; bytes 16-30 the progress it was made on, so a save tells which battery RAM its play started from.
; Progress comes in play: a script pokes 15 bytes at $7E:0121 and a non-zero byte at $7E:0120; the
; next NMI moves bytes 1-15 to 16-30, moves the new 15 in and clears $7E:0120.
.p816
.smart -
.include "reset.inc"

.segment "CODE"
reset:
        native_reset a8
        lda     #0
        sta     f:$7E0120       ; no progress waiting
        stz     $2121           ; blue from the first frame
        stz     $2122
        lda     #$7C
        sta     $2122
        lda     #$0F
        sta     $2100           ; full brightness
        lda     #$81
        sta     $4200           ; NMI and automatic joypad read
        cli
idle:   wai
        bra     idle

nmi:
        rep     #$30
        .a16
        .i16
        pha
        phx
        sep     #$20
        .a8
        lda     $4210           ; acknowledge
        lda     f:$700000
        inc     a
        sta     f:$700000
        lda     f:$7E0120
        beq     done
        ldx     #0
move:   lda     f:$700001,x
        sta     f:$700010,x
        lda     f:$7E0121,x
        sta     f:$700001,x
        lda     #0
        sta     f:$7E0121,x     ; in battery RAM only, so a snapshot holds it once
        inx
        cpx     #15
        bne     move
        lda     #0
        sta     f:$7E0120
done:
        rep     #$30
        .a16
        plx
        pla
        rti

.segment "VECTORS"
        .word   0, 0, 0, 0, 0, nmi, 0, 0   ; $FFE0-$FFEF native: NMI at $FFEA
        .word   0, 0, 0, 0, 0, 0           ; $FFF0-$FFFB emulation
        .word   reset                      ; $FFFC reset
        .word   0                          ; $FFFE IRQ/BRK
