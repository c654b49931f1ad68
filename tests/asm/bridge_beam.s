; Beam test routines for the interpreter bridge. Native mode with 8-bit A and index registers.
.p816
.smart -
.a8
.i8

.segment "HVBJOY"
; $8000: HVBJOY and $4213 read as one word into $40-$41.
        rep     #$20
        .a16
        nop
        lda     $4212
        sta     $40
        sep     #$20
        .a8
        rts

.segment "HVBJOY_REF"
; $8020: the same clocks, with HVBJOY read as a byte, then $4213.
        sep     #$20
        nop
        lda     $4212
        sta     $40
        lda     $4213
        sta     $41
        rts

.segment "EDGE"
; $8040: interrupts on, then a row of 2-cycle instructions (14 clocks each, like CLI).
        cli
        .res    60, $EA
        rts

.segment "IRQ_ON"
; $8080: the horizontal IRQ switched on by a register write, interrupts on, then a row of NOPs.
        lda     #$10
        sta     $4200
        cli
        .res    100, $EA
        rts
