; Program test cartridge for exactness traces: NMI and the automatic joypad read every frame. The
; main loop never waits: it keeps mixing its 16-bit registers into work RAM ($7E:0022), so a frame
; boundary falls anywhere in it and the registers and RAM at each boundary depend on every cycle
; before. The NMI handler folds both pads' words into a running hash ($7E:0020, copied to battery
; RAM $70:0000, which stays 0 until a button is pressed), keeps pad 1's
; last 256 words in a ring ($7E:1000), counts frames ($7E:0100) and shows pad 1's word, its low
; byte mixed with the frame count, as the backdrop colour, its brightness stepping with the count.
.p816
.smart -
.include "reset.inc"

.segment "CODE"
reset:
        native_reset
        sta     $20
        sta     $22
        sta     $24
        sta     $0100
        sep     #$20
        .a8
        lda     #$0F
        sta     $2100           ; full brightness
        lda     #$81
        sta     $4200           ; NMI and automatic joypad read
        rep     #$30
        .a16
        .i16
        ldx     #$0000
        ldy     #$1234
        cli
main:   inx
        txa
        eor     $22
        asl     a
        adc     #$0007
        sta     $22
        tya
        adc     $22
        tay
        bra     main

nmi:
        rep     #$30
        .a16
        .i16
        pha
        phx
        phy
        sep     #$20
        .a8
        lda     $4210           ; acknowledge
        rep     #$20
        .a16
        lda     $4218           ; pad 1
        sta     $24
        lda     $0100
        and     #$00FF
        asl     a
        tax
        lda     $24
        sta     $1000,x
        lda     $20             ; rotate left (bit 15 comes back as bit 0)
        asl     a
        adc     #$0000
        eor     $24
        eor     $421A           ; pad 2
        sta     $20
        sta     f:$700000       ; and in battery RAM, for a look after the run
        inc     $0100
        sep     #$20
        .a8
        stz     $2121
        lda     $24
        eor     $0100           ; the frame count changes the colour too
        sta     $2122
        lda     $25
        and     #$7F
        sta     $2122
        lda     $0100           ; brightness 8-15 by frame: a register the raster record keeps
        and     #$07
        ora     #$08
        sta     $2100
        rep     #$30
        .a16
        .i16
        ply
        plx
        pla
        rti

.segment "VECTORS"
        .word   0, 0, 0, 0, 0, nmi, 0, 0   ; $FFE0-$FFEF native: NMI at $FFEA
        .word   0, 0, 0, 0, 0, 0           ; $FFF0-$FFFB emulation
        .word   reset                      ; $FFFC reset
        .word   0                          ; $FFFE IRQ/BRK
