; SuperFX test cartridge. The 65816 program starts the GSU at $00:9000 (ROM offset $1000, placed
; by the test), waits for it to stop, and copies the word the GSU stored at RAM $0000 and its R0
; into work RAM $0100-$0103; $0104 counts polls, $0105 is set to $AA at the end.
.p816
.smart -
.include "reset.inc"

.segment "CODE"
reset:
        native_reset a8
        stz     $0104
        lda     #$80            ; mask the GSU's IRQ (the program polls instead)
        sta     $3037
        stz     $3034           ; PBR 0
        stz     $303A           ; SCMR: 2 bpp, ROM and RAM stay with the CPU
        lda     #$00
        sta     $301E
        lda     #$90
        sta     $301F           ; R15 := $9000: GO
poll:   inc     $0104
        lda     $3030
        and     #$20
        bne     poll
        lda     f:$700000
        sta     $0100
        lda     f:$700001
        sta     $0101
        lda     $3000
        sta     $0102
        lda     $3001
        sta     $0103
        lda     #$AA
        sta     $0105
done:   bra     done

.segment "VECTORS"
        .res    $FFFC - $FFE0, $00
        .word   reset
        .word   reset
