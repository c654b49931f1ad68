; Scheduler and tier-dispatch test routines. Rows in the tests: $9000 and $9100 (native routines;
; the guest code at $9100 is what a task resumed at B's address interprets). All code expects native mode with 8-bit A and index registers.
.p816
.smart -
.a8
.i8

.segment "TASK"
; $8000: the task: JSR to the row at $9000, then counts its passes in $40.
task:   jsr     $9000           ; $8000
        inc     $40             ; $8003
        bra     task            ; $8005

.segment "CALLEES"
; $8100: spends time (a counted loop), calls the row at $9100, marks $41 and returns.
        ldx     #100            ; $8100
tloop:  dex
        bne     tloop
        jsr     $9100           ; $8105
        lda     #$41            ; $8108
        sta     $41
        rts                     ; $810C
.res $8200 - $810D, $EA
; $8200: marks $42 and returns.
        lda     #$42            ; $8200
        sta     $42
        rts                     ; $8204
.res $8300 - $8205, $EA
; $8300: never returns.
spin:   bra     spin            ; $8300
.res $8400 - $8302, $EA
; $8400: marks $43 and returns long.
        lda     #$43            ; $8400
        sta     $43
        rtl                     ; $8404
.res $8500 - $8405, $EA
; $8500: interrupt handler: marks $44, RTS and RTL do not end it, RTI does.
        inc     $44             ; $8500
        rti                     ; $8502
.res $8600 - $8503, $EA
; $8600: an indirect goto whose first instruction goes on to $8620.
        jmp     $8620           ; $8600
.res $8620 - $8603, $EA
        lda     #$45            ; $8620
        sta     $45
        rts                     ; $8624
.res $8700 - $8625, $EA
; $8700: returns two bytes further up than it was called (drops its caller's frame).
        pla                     ; $8700
        pla
        rts                     ; $8702
.res $8800 - $8703, $EA
; $8800: a poll that spins while A equals $0060 (CMP abs / BEQ back).
        lda     #5              ; $8800
poll:   cmp     a:$0060         ; $8802
        beq     poll            ; $8805
        rts                     ; $8807

.segment "ROWB"
; $9100: B's guest code: counts its passes in $46 and returns.
        inc     $46             ; $9100
        rts                     ; $9102
