; Sound test cartridge for snapshot and rollback tests. Native mode, NMI every frame. At reset it
; uploads a small SPC700 program through the boot ROM's port protocol; that program sets up voice 0
; on a looping BRR sample, keys it on, then forever copies port 0 to port 1 and into voice 0's pitch.
; Each frame the main loop counts in $20, writes the count to $2140, and keeps what the SPC700
; answers on $2141 in $22 and in the table $0100 + (count & $3F). NMIs count in $30.
.p816
.smart -
.include "reset.inc"

SPC_DEST = $0200

.segment "CODE"
reset:
        native_reset
        ldx     #$01FE
clear:  stz     $00,x
        dex
        dex
        bpl     clear
        sep     #$20
        .a8
        ; Boot ROM handshake: wait for $AA/$BB, then send the program byte by byte.
ready:  lda     $2140
        cmp     #$AA
        bne     ready
        lda     $2141
        cmp     #$BB
        bne     ready
        ldx     #SPC_DEST
        stx     $2142
        lda     #$01
        sta     $2141
        lda     #$CC
        sta     $2140
ack:    cmp     $2140
        bne     ack
        ldx     #$0000
send:   lda     spc_code,x
        sta     $2141
        txa
        sta     $2140
echo:   cmp     $2140
        bne     echo
        inx
        cpx     #spc_end - spc_code
        bne     send
        ; Start it: entry address, a zero on port 1 and a step of two on port 0.
        ldy     #SPC_DEST
        sty     $2142
        stz     $2141
        txa
        inc     a
        bne     kick
        inc     a
kick:   sta     $2140
        lda     #$80            ; NMI
        sta     $4200
        cli
frame_loop:
wait:   lda     $10
        beq     wait
        stz     $10
        rep     #$20
        .a16
        inc     $20
        sep     #$20
        .a8
        lda     $20
        sta     $2140
        lda     $2141
        sta     $22
        rep     #$20
        .a16
        lda     $20
        and     #$003F
        tax
        sep     #$20
        .a8
        lda     $22
        sta     $0100,x
        jmp     frame_loop

nmi:    rep     #$30
        .a16
        pha
        sep     #$20
        .a8
        lda     #1
        sta     $10
        rep     #$20
        .a16
        inc     $30
        pla
        rti

irq:    rti

; SPC700 program, assembled by hand, uploaded as one block to $0200: code, then the source
; directory at $0300 (sample 0 starts and loops at $0310) and one looping BRR block at $0310.
spc_code:
        .byte   $8F, $0C, $F2, $8F, $7F, $F3   ; mov $F2,#reg / mov $F3,#value: MVOLL
        .byte   $8F, $1C, $F2, $8F, $7F, $F3   ; MVOLR
        .byte   $8F, $6C, $F2, $8F, $20, $F3   ; FLG: unmuted, echo writes off
        .byte   $8F, $5D, $F2, $8F, $03, $F3   ; DIR = $0300
        .byte   $8F, $00, $F2, $8F, $7F, $F3   ; V0VOLL
        .byte   $8F, $01, $F2, $8F, $7F, $F3   ; V0VOLR
        .byte   $8F, $02, $F2, $8F, $00, $F3   ; V0PITCHL
        .byte   $8F, $03, $F2, $8F, $10, $F3   ; V0PITCHH
        .byte   $8F, $04, $F2, $8F, $00, $F3   ; V0SRCN
        .byte   $8F, $05, $F2, $8F, $00, $F3   ; V0ADSR1: gain mode
        .byte   $8F, $07, $F2, $8F, $7F, $F3   ; V0GAIN: direct, full
        .byte   $8F, $3D, $F2, $8F, $00, $F3   ; NON
        .byte   $8F, $4D, $F2, $8F, $00, $F3   ; EON
        .byte   $8F, $5C, $F2, $8F, $00, $F3   ; KOFF
        .byte   $8F, $4C, $F2, $8F, $01, $F3   ; KON voice 0
spc_loop:
        .byte   $E4, $F4                       ; mov a,$F4
        .byte   $C4, $F5                       ; mov $F5,a
        .byte   $8F, $02, $F2                  ; mov $F2,#$02
        .byte   $C4, $F3                       ; mov $F3,a  (voice 0 pitch follows the frame count)
        .byte   $2F, $F5                       ; bra spc_loop
        .res    $100 - (* - spc_code), $00
        .byte   $10, $03, $10, $03             ; directory entry 0: start $0310, loop $0310
        .res    $110 - (* - spc_code), $00
        .byte   $B3, $77, $77, $77, $77, $99, $99, $99, $99   ; range 11, loop + end
spc_end:

.segment "VECTORS"
        .word   0, 0, 0, 0, 0, nmi, 0, irq
        .word   0, 0, 0, 0, 0, 0, reset, 0
