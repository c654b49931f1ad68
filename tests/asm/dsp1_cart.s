; DSP-1 test cartridge: plays a host-port script placed at $00:8F00 by the test, polling SR
; ($7000, bit 7 = RQM) before every data-port ($6000) access.
; Script bytes: $01 vv = write vv to DR; $02 = read DR into the next byte of $0010 onwards; $00 = end.
; At the end $000F is set to $5A.
.p816
.smart -
.include "reset.inc"

SCRIPT = $8F00

.segment "CODE"
reset:
        native_reset
        sep     #$20
        .a8
        phk
        plb                     ; data bank 0: ROM script, chip ports and low work RAM
        ldx     #$0000
        ldy     #$0000
next:   lda     SCRIPT,x
        beq     done
        inx
        cmp     #$01
        bne     do_read
        jsr     poll
        lda     SCRIPT,x
        inx
        sta     $6000
        bra     next
do_read:
        jsr     poll
        lda     $6000
        sta     $0010,y
        iny
        bra     next
done:   lda     #$5A
        sta     $000F
spin:   bra     spin

poll:   lda     $7000
        bpl     poll
        rts

.segment "VECTORS"
        .word   0, 0, 0, 0, 0, 0, 0, 0   ; $FFE0-$FFEF native (unused)
        .word   0, 0, 0, 0, 0, 0         ; $FFF0-$FFFB emulation
        .word   reset                    ; $FFFC reset
        .word   0                        ; $FFFE IRQ/BRK
