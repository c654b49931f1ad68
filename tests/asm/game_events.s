; Guest stores for the game's write observers and event detectors. The NMI handler only returns;
; once per frame, after the NMI, the main loop runs the command list at $0100 (entries of 8 bytes:
; +0 command, +2 value word, +4 index word; command 0 ends the list) and then clears it, so each
; list runs once. The value goes into the 16-bit accumulator before an 8-bit store, so the high
; byte stays in B as the game's routines leave it.
;   1 JSL $05:9905  STA $7FC064,X (a hit-point store)
;   2 JSL $85:9905  the same through the fast-ROM mirror
;   3 JSL $06:A141  STA $7FC064,X (the mine's tag)
;   4 JSL $07:AB06  STA $0436 (the mine's explosion)
;   5 STA $2141 with D = $0300 (the effect port)
;   6 16-bit STA $2140
;   7 STA $7F0000,X
;   8 STA $7E0000,X
.p816
.smart -
.include "reset.inc"
.include "command_list.inc"

.segment "CODE"
        command_list_start
        jsr     (commands,x)
        rep     #$30
        command_list_next

commands:
        .word   0, hit, hit_mirror, mine_tag, mine_blast, effect, word_2140, store_7f, store_7e

hit:    jsr     load
        jsl     $059905
        rts
hit_mirror:
        jsr     load
        jsl     $859905
        rts
mine_tag:
        jsr     load
        jsl     $06A141
        rts
mine_blast:
        jsr     load
        jsl     $07AB06
        rts
effect: lda     $0102,y
        pea     $0300
        pld
        sep     #$20
        sta     $2141
        rep     #$20
        pea     $0000
        pld
        rts
word_2140:
        lda     $0102,y
        sta     $2140
        rts
store_7f:
        jsr     load
        sta     $7F0000,x
        rts
store_7e:
        jsr     load
        sta     $7E0000,x
        rts

; X := index, A := value, then A 8-bit.
load:   ldx     $0104,y
        lda     $0102,y
        sep     #$20
        rts

nmi:    rti

.segment "VECTORS"
        .word   0, 0, 0, 0, 0, nmi, 0, 0
        .word   0, 0, 0, 0, 0, 0, reset, 0
