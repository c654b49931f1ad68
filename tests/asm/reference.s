; The reference cartridge: guest code for the game's translated routines of banks $00 and $80,
; written from what is known of them (block starts, call and return sites, register-write orders
; and each block's cycle charge), plus our own test data: task 0, the task-suspend routine, the
; IRQ's jump target and a sound command entry that only returns.
;
; Every translated-routine test runs the native code against this guest code. The .asserts pin
; each block start, call site and return site; tests/game/reference_cart_test.cpp steps every
; block in the interpreter and checks its cycle count.
;
; Where the anchors leave a choice, the comment at the spot says which reading this file took.
; "Padding" marks instructions that only make a block's size and cycle count match its anchors.

        .p816
        .smart  -

; ---------------------------------------------------------------------------------------------
; Bank $00/$80 from $8000: reset, start-up.
        .segment "VECTORCODE"

; Reset ($00:8000, 19 cycles): native mode, i = 1, d = 0, 16-bit registers, stack at $1FFF.
; SEP #$04 rather than SEI: 14 bytes and 19 cycles up to $800E leave no other fit.
reset:
        clc
        xce
        sep     #$04
        rep     #$38
        .a16
        .i16
        ldx     #$1FFF
        txs
        jml     $80800E

; Start-up ($80:800E), entered with 16-bit registers. First block: 354 cycles, 77 register
; writes. The writes are 8-bit STA/STX/STZ to absolute addresses with DB = $80; A holds $00
; wherever it is stored. Three reloads of A and a PHP/PLP pair are padding.
startup:
        .assert startup = $800E, error, "start-up"
        phk
        plb
        php                     ; padding
        plp
        sep     #$30
        .a8
        .i8
        lda     #$00
        ldx     #$8F
        stx     $2100           ; INIDISP: forced blank
        stz     $4200           ; NMITIMEN
        sta     $2101
        sta     $2102
        sta     $2103
        sta     $2105
        sta     $2106
        sta     $2107
        sta     $2108
        sta     $2109
        sta     $210A
        sta     $210B
        sta     $210C
        .repeat 8, i
        sta     $210D + i
        sta     $210D + i
        .endrepeat
        ldx     #$80
        stx     $2115
        sta     $2116
        sta     $2117
        sta     $211A
        ldx     #$01
        lda     #$00            ; padding
        sta     $211B
        stx     $211B
        sta     $211C
        sta     $211C
        sta     $211D
        sta     $211D
        lda     #$00            ; padding
        sta     $211E
        stx     $211E
        sta     $211F
        sta     $211F
        sta     $2120
        sta     $2120
        sta     $2121
        .repeat 13, i
        sta     $2123 + i
        .endrepeat
        ldx     #$30
        stx     $2130
        lda     #$00            ; padding
        sta     $2130
        ldx     #$E0
        stx     $2132
        sta     $2133
        ldx     #$FF
        stx     $4201
        .repeat 12, i
        sta     $4202 + i
        .endrepeat
        sta     $4016
        rep     #$10
        .i16
        ldx     #$0000
        ldy     #$0002
; Work RAM: two passes of 65,536 bytes through WMDATA.
clear_wram:
        .assert clear_wram = $8117, error, "work-RAM loop"
        sta     $2180
        dex
        bne     clear_wram
pass_done:
        .assert pass_done = $811D, error, "work-RAM pass"
        dey
        bne     clear_wram
vram_setup:
        .assert vram_setup = $8120, error, "VRAM set-up"
        rep     #$20
        .a16
        ldx     #$8000
        lda     a:$0000         ; cleared work RAM: A = 0 (LDA # would leave the block 2 cycles short)
clear_vram:
        .assert clear_vram = $8128, error, "VRAM loop"
        sta     $2118
        dex
        bne     clear_vram
cgram_setup:
        .assert cgram_setup = $812E, error, "CGRAM set-up"
        sep     #$20
        .a8
        rep     #$10
        lda     #$00
        ldx     #$0000
clear_cgram:
        .assert clear_cgram = $8137, error, "CGRAM loop"
        sta     $2122
        inx
        cpx     #$0200
        bne     clear_cgram
sound_start:
        .assert sound_start = $8140, error, "sound command 0"
        rep     #$20
        .a16
        lda     #$0000
sound_site0:
        .assert sound_site0 = $8145, error, "call site of command 0"
        jsl     $A28000
sound_next:
        .assert sound_next = $8149, error, "sound command 1"
        lda     #$0001
        jsl     $A28000
task0_create:
        .assert task0_create = $8150, error, "task 0"
        phd                     ; padding
        pld
        nop
        nop
        xba
        lda     #$1B7A
        sta     a:$0012
        lda     #$0800
        sta     f:$001B7B
        ldx     #$0000
        ldy     #$9FFF
        sep     #$20
        .a8
        lda     #$80
task0_site:
        .assert task0_site = $816C, error, "call site of $80:FF00"
        jsl     $80FF00
versions:
        .assert versions = $8170, error, "versions"
        sep     #$20
        .a8
        lda     $4210
        and     #$0F
        sta     $02E7
        lda     $213E
        and     #$0F
        sta     $02E8
        lda     $213F
        and     #$0F
        sta     $02E9
        phd                     ; padding
        pld
        nop
        nop
        nop
        nop
        lda     #$81
        sta     $02A9
        sta     $4200
        jmp     scheduler

; ---------------------------------------------------------------------------------------------
; IRQ ($00:81A0): save the registers, acknowledge the timer, push a return frame for $81B3 and
; take the computed jump. Our test data keeps the jump's pointer at $02F0 in work RAM.
        .segment "IRQCODE"
irq:
        rep     #$30
        .a16
        .i16
        pha
        phx
        phy
        phd
        phb
        sep     #$20
        .a8
        lda     $4211
        phk
        pea     $81B2
irq_jump:
        .assert irq_jump = $81B0, error, "IRQ computed jump"
        jml     [$02F0]
irq_return:
        .assert irq_return = $81B3, error, "IRQ return"
        rep     #$30
        .a16
        .i16
        plb
        pld
        ply
        plx
        pla
        rti
        nop
; NMI ($00:81BC): into the FastROM bank.
nmi:
        .assert nmi = $81BC, error, "NMI vector"
        jml     $8081C0

; NMI handler ($80:81C0).
nmi_handler:
        .assert nmi_handler = $81C0, error, "NMI handler"
        rep     #$30
        pha
        phx
        phy
        phd
        phb
        phk
        plb
        sep     #$30
        .a8
        .i8
        lda     $4210
        lda     #$80
        sta     $2100
        lda     $0270
        bne     nmi_unfinished
nmi_update:
        .assert nmi_update = $81D8, error, "update call site"
        jsr     $820D
nmi_update2:
        .assert nmi_update2 = $81DB, error, "second update call site"
        jsr     $83C9
nmi_after_updates:
        .assert nmi_after_updates = $81DE, error, "after the updates"
        bra     nmi_irq_setup
nmi_unfinished:
        .assert nmi_unfinished = $81E0, error, "unfinished frame"
        lda     $0272
        sta     $2100
; The update routines leave m = 0; the handler takes 8-bit A back here (runs on from $81E0).
nmi_irq_setup:
        .assert nmi_irq_setup = $81E6, error, "IRQ set-up"
        sep     #$20
nmi_irq_test:
        .assert nmi_irq_test = $81E8, error, "IRQ bits test"
        lda     $0267
        beq     nmi_flag
nmi_irq_enable:
        .assert nmi_irq_enable = $81ED, error, "IRQ enable"
        ora     $02A9
        sta     $02A9
        sta     $4200
        rep     #$20
        .a16
        lda     $0268
        sta     $4209
nmi_flag:
        .assert nmi_flag = $81FE, error, "frame flag"
        sep     #$20
        .a8
nmi_restore:
        .assert nmi_restore = $8200, error, "restore"
        lda     #$FF
        sta     $0270
        rep     #$30
        .a16
        .i16
        plb
        pld
        ply
        plx
        pla
nmi_rti:
        .assert nmi_rti = $820C, error, "NMI handler's RTI"
        rti

; ---------------------------------------------------------------------------------------------
; Per-frame update routines ($80:820D, $80:83C9): not written yet; they only return.
        .segment "UPDATES"
video_update:
        .assert video_update = $820D, error, "video update"
        rts
        .res    $83C9 - $820E
input_update:
        .assert input_update = $83C9, error, "input update"
        rts

; ---------------------------------------------------------------------------------------------
; Task scheduler ($80:859F-$80:8608).
        .segment "SCHEDULER"
        .a8
        .i16
scheduler:
        .assert scheduler = $859F, error, "scheduler entry"
        rep     #$20
        .a16
        lda     #$0000
        tcd
sched_pass:
        .assert sched_pass = $85A5, error, "scheduler pass"
        rep     #$30
        .i16
        ldx     #$1FFF
        txs
        sep     #$30
        .a8
        .i8
sched_wait:
        .assert sched_wait = $85AD, error, "frame-flag wait"
        lda     $0270
        beq     sched_wait
sched_first:
        .assert sched_first = $85B2, error, "first slot"
        ldx     #$00
sched_slot:
        .assert sched_slot = $85B4, error, "slot state"
        lda     $10,x
        beq     sched_next
sched_runnable:
        .assert sched_runnable = $85B8, error, "runnable test"
        cmp     #$02
        beq     switch_runnable
sched_sleeping:
        .assert sched_sleeping = $85BC, error, "sleeping test"
        cmp     #$01
        bne     sched_next
sched_countdown:
        .assert sched_countdown = $85C0, error, "countdown"
        dec     $11,x
        beq     switch_sleeping
; The next slot; a task that suspends itself comes back here with X = its slot offset.
sched_next:
        .assert sched_next = $85C4, error, "next slot"
        txa
        clc
        adc     #$04
        tax
        cmp     #$2C
        bcc     sched_slot
sched_last:
        .assert sched_last = $85CD, error, "slot 11 test"
        cmp     #$2C
        beq     sched_slot11
sched_past:
        .assert sched_past = $85D1, error, "past slot 11"
        stz     $0270
        bra     sched_pump
sched_slot11:
        .assert sched_slot11 = $85D6, error, "slot 11"
        stz     $0270
        lda     $10,x
        cmp     #$02
        beq     switch_runnable
sched_slot11_sleep:
        .assert sched_slot11_sleep = $85DF, error, "slot 11 sleeping test"
        cmp     #$01
        bne     sched_pump
sched_slot11_count:
        .assert sched_slot11_count = $85E3, error, "slot 11 countdown"
        dec     $11,x
        beq     switch_sleeping
sched_pump:
        .assert sched_pump = $85E7, error, "sound-effect pump"
        jsl     $8087D2
sched_again:
        .assert sched_again = $85EB, error, "next pass"
        bra     sched_pass
; Runnable task: context record {D, resume - 1, bank} above the saved S.
switch_runnable:
        .assert switch_runnable = $85ED, error, "runnable switch"
        stx     $01
        rep     #$20
        .a16
        lda     $12,x
        tcs
        sep     #$20
        .a8
        lda     $05,s
        pha
        plb
        pld
switch_runnable_rtl:
        .assert switch_runnable_rtl = $85FB, error, "runnable switch RTL"
        rtl
; Sleeping task: context record {DB, D, Y, X, P, resume - 1, bank}.
switch_sleeping:
        .assert switch_sleeping = $85FC, error, "sleeping switch"
        stx     $01
        rep     #$30
        .a16
        .i16
        lda     $12,x
        tcs
        plb
        pld
        ply
        plx
        plp
switch_sleeping_rtl:
        .assert switch_sleeping_rtl = $8608, error, "sleeping switch RTL"
        rtl

; Fill a task slot, continued from $80:FF00 (m = 1, x = 0).
        .a8
        .i16
slot_fill:
        .assert slot_fill = $8609, error, "slot fill"
        phy
        ldy     a:$0012,x
        sta     a:$0005,y
        rep     #$20
        .a16
        pla
        sta     a:$0003,y
        lda     #$0102
        sta     a:$0010,x
slot_fill_rtl:
        .assert slot_fill_rtl = $861C, error, "slot fill RTL"
        rtl

; ---------------------------------------------------------------------------------------------
; Sound bytes ($80:87C9) and the sound-effect queue pump ($80:87D2).
        .segment "SOUNDQUEUE"
        .a16
        .i16
send_byte:
        .assert send_byte = $87C9, error, "send byte"
        tay
        lda     #$0014
send_site:
        .assert send_site = $87CD, error, "send byte's call site"
        jsl     $A28000
send_rtl:
        .assert send_rtl = $87D1, error, "send byte RTL"
        rtl

        .a8
        .i8
sfx_pump:
        .assert sfx_pump = $87D2, error, "sound-effect pump"
        phx
        phy
        php
        rep     #$30
        .a16
        pha
        sep     #$30
        .a8
        .i8
        ldx     a:$0041
        cpx     a:$0040
        beq     sfx_done
sfx_take:
        .assert sfx_take = $87E2, error, "queue entry"
        lda     a:$0042,x
        inx
        cpx     #$0E
        bne     sfx_store
sfx_wrap:
        .assert sfx_wrap = $87EA, error, "queue wrap"
        ldx     #$00
sfx_store:
        .assert sfx_store = $87EC, error, "queue send"
        stx     a:$0041
        rep     #$30
        .a16
        and     #$00FF
sfx_site:
        .assert sfx_site = $87F4, error, "pump's call site"
        jsl     $8087C9
; Padding: REP #$30 again (the callee returns with 16-bit registers already).
sfx_done:
        .assert sfx_done = $87F8, error, "pump restore"
        rep     #$30
        pla
        plp
sfx_pulls:
        .assert sfx_pulls = $87FC, error, "pump pulls"
        .a8
        .i8
        ply
        plx
sfx_rtl:
        .assert sfx_rtl = $87FE, error, "pump RTL"
        rtl

; ---------------------------------------------------------------------------------------------
; Our own test data in bank $80.
        .segment "TASKS"
; Task 0 ($80:A000): D = $0800, DB = $80, 8-bit A and X. Each frame: count the frame in $0800,
; write the count to VRAM at the count's word address, queue a sound effect every fourth frame,
; then sleep for one frame.
        .a8
        .i8
task0:
        .assert task0 = $A000, error, "task 0"
        sep     #$30
        rep     #$20
        .a16
        inc     $00
        lda     $00
        and     #$7FFF
        sta     $2116
        lda     $00
        sta     $2118
        eor     #$5A5A
        sta     $02
        sep     #$20
        .a8
        lda     $00
        and     #$03
        bne     task0_sleep
        ldx     a:$0040
        lda     $00
        sta     a:$0042,x
        inx
        cpx     #$0E
        bne     task0_queued
        ldx     #$00
task0_queued:
        stx     a:$0040
task0_sleep:
        lda     #$01
        jsl     task_suspend
        bra     task0

; Task-suspend routine (JSL, 8-bit A = frames to sleep, 8-bit X and Y): pushes the sleeping form
; of the context record, marks the slot in $0001 sleeping with that countdown and goes back to
; the scheduler's next-slot step on the scheduler's stack (so the pump's pushes each frame cover
; the bytes the NMI left there, wherever in the wait loop it struck).
task_suspend:
        php
        rep     #$10
        .i16
        phx
        phy
        phd
        phb
        pea     $0000
        pld
        sep     #$30
        .i8
        ldx     $01
        sta     $11,x
        lda     #$01
        sta     $10,x
        rep     #$20
        .a16
        tsc
        sta     $12,x
        lda     #$1FFF          ; back on the scheduler's own stack
        tcs
        sep     #$20
        .a8
        jml     $8085C4

; ---------------------------------------------------------------------------------------------
; Fill a task slot ($80:FF00): continues at $80:8609.
        .segment "SLOTFILL"
        .a8
        .i16
slot_fill_entry:
        jmp     slot_fill

; IRQ jump target (its pointer at $02F0 is set by the tests): counts the IRQs in $02F4 and
; returns through the frame the IRQ code pushed.
        .a8
irq_target:
        .assert irq_target = $FF03, error, "IRQ target"
        inc     $02F4
        rtl

; A caller of the sound-effect pump for the yield tests: the WAI ends the scheduled run.
        .res    9
        .a8
        .i8
pump_caller:
        .assert pump_caller = $FF10, error, "pump caller"
        jsl     $8087D2
        wai
        bra     pump_caller

        .segment "HEADER"
        .byte   "DORVAK REFERENCE     "
        .byte   $30, $00, $0B, $00, $01, $00, $00
        .word   $0000, $FFFF

        .segment "VECTORS"
        .word   0, 0, 0, 0, 0, nmi, 0, irq
        .word   0, 0, 0, 0, 0, 0, reset, 0

; ---------------------------------------------------------------------------------------------
; Bank $A2: the sound command entry, port transfers and command ports; the sound-bank loader and
; its data directory.
        .include "reference_a2_sound.inc"
        .include "reference_a2_loader.inc"
