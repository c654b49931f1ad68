; Bank $A2 of the music-routing cartridge (see music_route.s). The writer waits until the sound
; CPU echoes the last byte sent (dp $76), then sends the command in A with bit 7 the inverse of
; port 0's, with the store to $2140 at $A2:84F8; it returns the byte sent in A.
.p816
.smart -

.macro call_writer
        jsr     $84E3
        rtl
.endmacro

.segment "SITE80A0"
        call_writer
.segment "SITE80F2"
        call_writer
.segment "SITE810E"
        call_writer
.segment "SITE811D"
        call_writer
.segment "SITEOTHER"
        call_writer

.segment "WRITER"
        .a16
        php                     ; $84E3
        sep     #$20
        .a8
        sta     $30
        lda     $76
ack:    cmp     $2140           ; $84EA
        bne     ack
        lda     $2140           ; $84EF
        and     #$80
        eor     #$80
        ora     $30
        sta     $2140           ; $84F8
        sta     $76
        plp
        rts                     ; $84FE
