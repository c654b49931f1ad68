; Program test cartridge: NMI and the automatic joypad read every frame. The NMI handler shows a
; blue backdrop, or a red one while A is held on pad 1 and for 16 frames after it is released (so a
; picture taken a few frames after the release still shows it). It also counts frames in battery
; RAM ($70:0000) and in work RAM ($7E:0100, 16-bit).
.p816
.smart -
.include "reset.inc"

.segment "CODE"
reset:
        native_reset
        sta     f:$7E0100
        sep     #$20
        .a8
        stz     $10             ; frames of red left
        stz     $2121           ; blue from the first frame, which runs before any NMI
        stz     $2122
        lda     #$7C
        sta     $2122
        lda     #$0F
        sta     $2100           ; full brightness
        lda     #$81
        sta     $4200           ; NMI and automatic joypad read
        cli
idle:   wai
        bra     idle

nmi:
        rep     #$30
        .a16
        .i16
        pha
        phx
        sep     #$20
        .a8
        lda     $4210           ; acknowledge
        lda     $4218
        and     #$80            ; A
        beq     released
        lda     #16
        sta     $10
        bra     colour
released:
        lda     $10
        beq     colour
        dec     $10
colour:
        stz     $2121
        lda     $10
        beq     blue
        lda     #$1F            ; red: $001F
        sta     $2122
        stz     $2122
        bra     counted
blue:
        stz     $2122           ; blue: $7C00
        lda     #$7C
        sta     $2122
counted:
        lda     f:$700000
        inc     a
        sta     f:$700000
        rep     #$20
        .a16
        lda     f:$7E0100
        inc     a
        sta     f:$7E0100
        plx
        pla
        rti

.segment "VECTORS"
        .word   0, 0, 0, 0, 0, nmi, 0, 0   ; $FFE0-$FFEF native: NMI at $FFEA
        .word   0, 0, 0, 0, 0, 0           ; $FFF0-$FFFB emulation
        .word   reset                      ; $FFFC reset
        .word   0                          ; $FFFE IRQ/BRK
