; The game's frame scheduler under test. Native mode; the byte at $00:FFB0 (patched by the test)
; picks what the program does:
;   0 NMI on, busy main loop; the NMI handler counts in $30
;   1 NMI off; the main loop polls $4210 and counts raised flags in $34
;   2 V-IRQ at line 100 whose handler never reads $4211; it counts in $32
;   3 V-IRQ at line 100, acknowledged; the handler latches the beam: V in $36, H in $38
;   4 NMI on, the main loop only waits (WAI); the NMI handler counts in $30
;   5 V-IRQ at line 100 whose handler never returns
.p816
.smart -
.include "reset.inc"

.segment "CODE"
reset:
        native_reset a8
        ldx     #$00FE
clear:  stz     $00,x
        dex
        bpl     clear
        lda     $00FFB0
        asl     a
        tax
        jmp     (modes,x)
modes:  .word   nmi_busy, poll_4210, irq_noack, irq_beam, nmi_wai, irq_stuck

nmi_busy:
        lda     #$80
        sta     $4200
busy:   inc     $40
        bra     busy

poll_4210:
        stz     $4200
poll:   lda     $4210
        bpl     poll
        inc     $34
        bra     poll

irq_line100:
        lda     #100
        sta     $4209
        stz     $420A
        lda     #$20            ; vertical IRQ only
        sta     $4200
        cli
        rts

irq_noack:
irq_beam:
irq_stuck:
        jsr     irq_line100
spin:   inc     $42
        bra     spin

nmi_wai:
        lda     #$80
        sta     $4200
wait:   wai
        bra     wait

nmi:    inc     $30
        rti

irq:    lda     $00FFB0
        cmp     #5
        beq     stuck
        cmp     #3
        beq     beam
        inc     $32             ; never acknowledged
        rti
beam:   lda     $4211
        lda     $2137           ; latch the counters
        lda     $213D
        sta     $36
        lda     $213D
        lda     $213C
        sta     $38
        lda     $213C
        rti
stuck:  bra     stuck

.segment "MODE"
        .byte   0

.segment "VECTORS"
        .word   0, 0, 0, 0, 0, nmi, 0, irq
        .word   0, 0, 0, 0, 0, 0, reset, 0
