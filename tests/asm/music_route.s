; Music commands sent the way the game's sound-command handlers send them. Once per frame, after
; the NMI, the main loop runs the command list at $0100 (entries of 8 bytes: +0 call site, +2 the
; command word in A, +4 receives A as the writer returned it; site 0 ends the list) with D = $0300,
; then clears the list. Each site is a long call into bank $A2 (music_route_a2.s) whose JSR to the
; music-port writer at $A2:84E3 leaves the return address the routing checks:
;   1 $A2:809E (returns to $80A0)   2 $A2:80F0 ($80F2)   3 $A2:810C ($810E)   4 $A2:811B ($811D)
;   5 $A2:8200 ($8202, no handler)
.p816
.smart -
.include "reset.inc"
.include "command_list.inc"

.segment "CODE"
        command_list_start
        lda     $0102,y
        phy
        pea     $0300
        pld
        jsr     (sites,x)
        pea     $0000
        pld
        ply
        sta     $0104,y
        command_list_next

sites:  .word   0, site1, site2, site3, site4, site5
site1:  jsl     $A2809E
        rts
site2:  jsl     $A280F0
        rts
site3:  jsl     $A2810C
        rts
site4:  jsl     $A2811B
        rts
site5:  jsl     $A28200
        rts

nmi:    rti

.segment "VECTORS"
        .word   0, 0, 0, 0, 0, nmi, 0, 0
        .word   0, 0, 0, 0, 0, 0, reset, 0
