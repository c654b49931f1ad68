; Program test cartridge: NMI stays off. The main loop waits on the vertical-blank flag of $4210
; and counts every frame it sees in work RAM ($7E:0100, 16-bit), so a frame spent waiting still
; leaves its mark.
.p816
.smart -
.include "reset.inc"

.segment "CODE"
reset:
        native_reset
        sta     $0100
        sep     #$20
        .a8
        lda     #$0F
        sta     $2100           ; full brightness
        stz     $4200           ; no NMI, no automatic joypad read
wait:   lda     $4210           ; reading clears the flag
        bpl     wait
        rep     #$20
        .a16
        inc     $0100
        sep     #$20
        .a8
        bra     wait

.segment "VECTORS"
        .word   0, 0, 0, 0, 0, 0, 0, 0     ; $FFE0-$FFEF native
        .word   0, 0, 0, 0, 0, 0           ; $FFF0-$FFFB emulation
        .word   reset                      ; $FFFC reset
        .word   0                          ; $FFFE IRQ/BRK
