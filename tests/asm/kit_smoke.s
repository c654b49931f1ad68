; Smallest useful test program: native mode, 8-bit A, store $5A to $7E:0010, then spin.
.p816
.smart -

.segment "CODE"
reset:
        sei
        clc
        xce                     ; native mode
        sep     #$20            ; 8-bit accumulator
        .a8
        lda     #$5A
        sta     f:$7E0010       ; long store into work RAM
spin:
        bra     spin

.segment "VECTORS"
        .word   0, 0, 0, 0, 0, 0, 0, 0   ; $FFE0-$FFEF native (unused here)
        .word   0, 0, 0, 0, 0, 0         ; $FFF0-$FFFB emulation
        .word   reset                    ; $FFFC reset
        .word   0                        ; $FFFE IRQ/BRK
