; The game's frame scheduler under test. Native mode; the byte at $00:FFB0 (patched by the test)
; picks what the program does:
;   0 NMI on, busy main loop; the NMI handler counts in $30
;   1 NMI off; the main loop polls $4210 and counts raised flags in $34
;   2 V-IRQ at line 100 whose handler never reads $4211; it counts in $32
;   3 V-IRQ at line 100, acknowledged; the handler latches the beam: V in $36, H in $38
;   4 NMI on, the main loop only waits (WAI); the NMI handler counts in $30
;   5 V-IRQ at line 100 whose handler never returns
;   6 white backdrop; the NMI handler enables HDMA channel 0 (INIDISP: brightness 5) at frame start
;   7 as 6, but the NMI handler disables HDMA and a V-IRQ at line 100 enables it
;   8 as 2, but the main loop holds I set; the handler would count in $32
;   9 NMI off; the main loop spins on one branch in fast ROM: an idle loop (not WAI) whose passes
;     are short enough to be recognised within one slice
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
modes:  .word   nmi_busy, poll_4210, irq_noack, irq_beam, nmi_wai, irq_stuck, hdma_start, hdma_line100
        .word   irq_masked, idle_spin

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

irq_masked:
        jsr     irq_line100
        sei
masked: inc     $42
        bra     masked

idle_spin:
        stz     $4200
        lda     #$01            ; fast ROM in banks $80-$FF
        sta     $420D
        jml     $800000 + idle
idle:   bra     idle

nmi_wai:
        lda     #$80
        sta     $4200
wait:   wai
        bra     wait

hdma_line100:
        jsr     irq_line100
        lda     #$A0            ; NMI and the vertical IRQ
        sta     $4200
        bra     hdma_setup
hdma_start:
        lda     #$80
        sta     $4200
hdma_setup:
        stz     $2121           ; backdrop white
        lda     #$FF
        sta     $2122
        lda     #$7F
        sta     $2122
        lda     #$0F
        sta     $2100
        stz     $4300           ; one register, written once per entry
        stz     $4301           ; $2100
        lda     #<dim_table
        sta     $4302
        lda     #>dim_table
        sta     $4303
        stz     $4304
        bra     wait

dim_table:
        .byte   $7F, $05, $7F, $05, $00

nmi:    inc     $30
        lda     $00FFB0
        cmp     #6
        bne     :+
        lda     #$0F            ; the frame starts bright, the table dims it
        sta     $2100
        lda     #$01
        sta     $420C
        rti
:       cmp     #7
        bne     :+
        lda     #$0F
        sta     $2100
        stz     $420C
:       rti

irq:    lda     $00FFB0
        cmp     #5
        beq     stuck
        cmp     #3
        beq     beam
        cmp     #7
        beq     hdma_on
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
hdma_on:
        lda     $4211
        lda     #$01
        sta     $420C
        rti

.segment "MODE"
        .byte   0

.segment "VECTORS"
        .word   0, 0, 0, 0, 0, nmi, 0, irq
        .word   0, 0, 0, 0, 0, 0, reset, 0
