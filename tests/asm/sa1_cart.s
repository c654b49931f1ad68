; SA-1 test cartridge. The main program (at $8000, native mode, 8-bit registers) starts the
; SA-1, sends it an IRQ with message 5, waits for the SA-1's IRQ in $2300 and copies I-RAM
; $3000-$300F to work RAM $0100. The SA-1 answers the IRQ: it stores the message nibble at
; I-RAM $3000, multiplies 1234 by -567 through $2250-$2254 into $3001-$3004, marks $3005 and
; raises the main CPU's IRQ with message 3.
.p816
.smart -
.a8
.i8

.segment "MAIN"
main:
        lda     #<sa1_reset     ; $8000
        sta     $2203
        lda     #>sa1_reset
        sta     $2204
        lda     #<sa1_nmi
        sta     $2205
        lda     #>sa1_nmi
        sta     $2206
        lda     #<sa1_irq
        sta     $2207
        lda     #>sa1_irq
        sta     $2208
        lda     #$80
        sta     $2201           ; SA-1 IRQs reach the main CPU
        stz     $2200           ; release the SA-1
ready:  lda     $3010           ; the SA-1 sets $3010 once it listens
        beq     ready
        lda     #$85
        sta     $2200           ; IRQ to the SA-1, message 5
wait:   lda     $2300
        bpl     wait
        ldx     #0
copy:   lda     $3000,x
        sta     $0100,x
        inx
        cpx     #16
        bne     copy
        rts

.segment "SA1"
sa1_reset:
        clc
        xce
        sep     #$30
        lda     #$FF
        sta     $222A           ; I-RAM writes allowed
        lda     #$80
        sta     $220A           ; IRQ from the main CPU enabled
        cli
        lda     #1
        sta     $3010
idle:   inc     $3011           ; busy until the IRQ
        bra     idle

sa1_irq:
        pha
        phx
        lda     $2301
        and     #$0F
        sta     $3000           ; message nibble
        lda     #$80
        sta     $220B           ; acknowledge
        stz     $2250           ; multiply
        lda     #<1234
        sta     $2251
        lda     #>1234
        sta     $2252
        lda     #<(-567)
        sta     $2253
        lda     #>(-567)
        sta     $2254
        ldx     #0
res:    lda     $2306,x
        sta     $3001,x
        inx
        cpx     #4
        bne     res
        lda     #$AA
        sta     $3005
        lda     #$83
        sta     $2209           ; IRQ to the main CPU, message 3
        plx
        pla
        rti

sa1_nmi:
        rti
