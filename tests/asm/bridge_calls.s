; Bridge test routines. Addresses with dispatch rows in the tests: $9000, $9100 (2 inline
; argument bytes), $9200, $9300. Nothing is assembled there: the rows' native routines run.
; All code expects native mode with 8-bit A and index registers.
.p816
.smart -
.a8
.i8

.segment "CALLS"
; $8000: JSR with a row, then marks $0010.
        jsr     $9000           ; $8000
        lda     #$42            ; $8003
        sta     $10
        rts
; $8008: JSL with a row.
        jsl     $009000         ; $8008
        lda     #$43            ; $800C
        sta     $10
        rts
; $8011: JSR (abs,X) with a row (table entry 1 at $A002).
        ldx     #2              ; $8011
        jsr     ($A000,x)       ; $8013
        lda     #$44            ; $8016
        sta     $10
        rts
; $801B: JSR to a row with 2 inline argument bytes.
        jsr     $9100           ; $801B
        .byte   $AA, $BB        ; $801E
        lda     #$45            ; $8020
        sta     $10
        rts

.segment "NESTED"
; $8400: outer run: JSR $9200 (whose routine starts a nested run at $8410), then marks $0011.
        jsr     $9200           ; $8400
        lda     #$51
        sta     $11
        rts
.res $8410 - $8408, $EA
; $8410: inner run: JSR $9300 (whose routine returns an unwind count), then marks $0012.
        jsr     $9300           ; $8410
        lda     #$52
        sta     $12
        rts

.segment "GAPS"
; $8800: JSL to interpreted code at $00B000 (no row), then marks $0013.
        jsl     $00B000         ; $8800
        lda     #$61
        sta     $13
        rts
; $8809: indirect jump without a row.
        jmp     ($A004)         ; $8809
.res $8810 - $880C, $EA
; $8810: the same call and jump after the index registers went to 16 bits inside the run.
        rep     #$10            ; $8810
        jsl     $00B000         ; $8812
        sep     #$10            ; $8816
        rts                     ; $8818
        rep     #$10            ; $8819
        jmp     ($A004)         ; $881B

.segment "TIMING"
; $8C00: a counted loop; its cycles and master clocks are worked out in the test.
        ldx     #200            ; $8C00
tloop:  dex
        bne     tloop
        rts

.segment "SPIN"
; $8E00: a pure spin (no writes, no volatile reads).
spin1:  bra     spin1           ; $8E00
; $8E02: WAI then a spin.
        wai                     ; $8E02
spin2:  bra     spin2             ; $8E03
; $8E05: a loop that keeps writing work RAM.
wloop:  inc     $20             ; $8E05
        bra     wloop
.res $8E10 - $8E09, $EA
; $8E10: a pure spin of 64 instructions (63 NOPs and the branch).
spin64: .res 63, $EA
        bra     spin64
; $8E60: a pure spin of 65 instructions.
.res $8E60 - $8E51, $EA
spin65: .res 64, $EA
        bra     spin65

.segment "REDIRECT"
; $8F00: a hook at $8F01 moves PC to $8F08, whose first instruction has another opcode.
        nop                     ; $8F00
        lda     #$81            ; $8F01
        sta     $16
        rts
.res $8F08 - $8F06, $EA
        ldx     #$82            ; $8F08
        stx     $16
        rts

.segment "TABLE"
        .word   $0000, $9000    ; $A000: JSR (abs,X) table
        .word   $B010           ; $A004: indirect jump target

.segment "INTERP"
; $B000: interpreted callee (RTL), marks $0014.
        lda     #$71            ; $B000
        sta     $14
        rtl
.res $B010 - $B005, $EA
; $B010: target of the indirect jump: marks $0015 and returns.
        lda     #$72
        sta     $15
        rts
