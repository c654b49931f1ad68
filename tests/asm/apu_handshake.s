; Audio handshake cartridge: uploads a small SPC700 program through the boot ROM's port protocol
; on $2140-$2143, starts it, waits for its ready mark ($5A/$A5 on ports 2-3), then asks it a
; question: the program answers port 1's value plus one. Results: $0010 = the answer, $0011/$0012
; = the ready mark, $000F = $5A when done.
.p816
.smart -
.include "reset.inc"

DEST = $0200

.segment "CODE"
reset:
        native_reset
        sep     #$20
        .a8
        phk
        plb
wait_ready:
        lda     $2140
        cmp     #$AA
        bne     wait_ready
        lda     $2141
        cmp     #$BB
        bne     wait_ready
        lda     #<DEST
        sta     $2142
        lda     #>DEST
        sta     $2143
        lda     #$01
        sta     $2141
        lda     #$CC
        sta     $2140
w_start:
        cmp     $2140
        bne     w_start
        ldx     #$0000
send:   lda     program,x
        sta     $2141
        txa
        sta     $2140
w_byte: cmp     $2140
        bne     w_byte
        inx
        cpx     #program_end - program
        bne     send
        lda     #<DEST
        sta     $2142
        lda     #>DEST
        sta     $2143
        stz     $2141
        txa
        clc
        adc     #$02
        sta     $2140
w_kick: cmp     $2140
        bne     w_kick
w_mark: lda     $2142
        cmp     #$5A
        bne     w_mark
        sta     $0011
        lda     $2143
        cmp     #$A5
        bne     w_mark
        sta     $0012
        lda     #$41
        sta     $2141
w_ans:  lda     $2141
        cmp     #$42
        bne     w_ans
        sta     $0010
        lda     #$5A
        sta     $000F
spin:   bra     spin

; SPC700 program at $0200: mark ready, then answer port 1 + 1 on port 1 forever.
program:
        .byte   $8F, $5A, $F6       ; mov $F6,#$5A
        .byte   $8F, $A5, $F7       ; mov $F7,#$A5
        .byte   $E4, $F5            ; mov a,$F5
        .byte   $BC                 ; inc a
        .byte   $C4, $F5            ; mov $F5,a
        .byte   $2F, $F9            ; bra mov a,$F5
program_end:

.segment "VECTORS"
        .word   0, 0, 0, 0, 0, 0, 0, 0   ; $FFE0-$FFEF native (unused)
        .word   0, 0, 0, 0, 0, 0         ; $FFF0-$FFFB emulation
        .word   reset                    ; $FFFC reset
        .word   0                        ; $FFFE IRQ/BRK
