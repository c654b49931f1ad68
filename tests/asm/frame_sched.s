; Frame scheduler test program. Native mode; NMI every frame and a vertical IRQ at line 100.
; Each NMI sets the frame flag $10 (and the wake byte $7E:0012); the main loop consumes it once per
; frame, counts the frame in $20, adds the count to $22, then idles one of three ways by the low two
; bits of the count: 1 WAI, 2 a pure spin on $7E:0012 (long reads, never volatile), otherwise busy work
; adding the count to every byte of the table $0100-$013F four times. NMIs count in $30, IRQs in $32.
.p816
.smart -
.include "reset.inc"

.segment "CODE"
reset:
        native_reset
        ldx     #$03FE
clear:  stz     $00,x
        dex
        dex
        bpl     clear
        sep     #$20
        .a8
        lda     #$00
        sta     $7E0012
        lda     #100
        sta     $4209
        stz     $420A
        lda     #$A0            ; NMI and vertical IRQ
        sta     $4200
        cli
frame_loop:
wait:   lda     $10
        beq     wait
        stz     $10
        rep     #$20
        .a16
        inc     $20
        lda     $22
        clc
        adc     $20
        sta     $22
        sep     #$20
        .a8
        lda     $20
        and     #$03
        cmp     #$01
        beq     do_wai
        cmp     #$02
        beq     do_spin
        jmp     busy_start
do_wai: jmp     wai_start
do_spin:
        jmp     spin_start

.segment "BUSY"
; $8100
busy_start:
        ldy     #4
busy_outer:
        ldx     #0
busy:   lda     $0100,x
        clc
        adc     $20
        sta     $0100,x
        inx
        cpx     #64
        bne     busy
        dey
        bne     busy_outer
        jmp     frame_loop

.segment "IDLE"
; $8200: WAI; $8201 is where the task resumes.
wai_start:
        wai
        jmp     frame_loop
; $8210: the spin on the wake byte starts at $8215.
.res $8210 - $8204, $EA
spin_start:
        lda     #0
        sta     $7E0012
spin:   .res    38, $EA         ; 40 instructions a pass: quiescent within one slice
        lda     $7E0012
        beq     spin
        jmp     frame_loop

.segment "HANDLERS"
nmi:    rep     #$30
        .a16
        pha
        sep     #$20
        .a8
        lda     #1
        sta     $10
        sta     $7E0012
        rep     #$20
        .a16
        inc     $30
        pla
        rti

irq:    rep     #$30
        .a16
        pha
        sep     #$20
        .a8
        lda     $4211           ; acknowledge
        rep     #$20
        .a16
        inc     $32
        pla
        rti


.segment "VECTORS"
        .word   0, 0, 0, 0, 0, nmi, 0, irq   ; $FFE0-$FFEF: native COP, BRK, ABORT at E4-E9; NMI $FFEA; IRQ $FFEE
        .word   0, 0, 0, 0, 0, 0, reset, 0   ; $FFF0-$FFFF: emulation; RESET $FFFC
