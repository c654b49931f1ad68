; CX4 test cartridge. The 65816 program points the CX4's cache at $00:9000 (where the test places an
; HG51B program), starts it, polls the status until the chip stops running, and copies chip RAM
; $6010 into work RAM $0100; $0104 counts polls, $0105 is set to $AA at the end.
.p816
.smart -
.include "reset.inc"

.segment "CODE"
reset:
        native_reset a8
        stz     $0104
        stz     $7F49           ; cache base $009000
        lda     #$90
        sta     $7F4A
        stz     $7F4B
        stz     $7F4D           ; start program bank 0
        stz     $7F4E
        stz     $7F4F           ; start PC 0: go
poll:   inc     $0104
        lda     $7F5E
        and     #$40            ; running
        bne     poll
        lda     $6010
        sta     $0100
        lda     #$AA
        sta     $0105
done:   bra     done

.segment "VECTORS"
        .res    $FFFC - $FFE0, $00
        .word   reset
        .word   reset
