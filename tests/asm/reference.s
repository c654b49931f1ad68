; The reference cartridge: guest code for the game's translated routines of banks $00, $80 and
; $A2, written from what is known of them (block starts, call and return sites, register-write
; orders and each block's cycle charge), plus our own test data: task 0, the task-suspend routine,
; the IRQ's jump target, placeholders for the sound loader and callers for the sound routines.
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
; Per-frame update routines, called by the NMI handler with DB = $80 when the task scheduler has
; finished its frame. None of them touches D: work RAM is reached through DB ($80 or $00) or with
; long operands.
        .segment "UPDATES"

; Video update ($80:820D, m = x = 1). $040A and $050C are read with long operands and the three
; DMA source words are copied with long loads and stores: the byte counts between the block
; starts leave no room for absolute operands there. The SEP is padding.
        .a8
        .i8
video_update:
        .assert video_update = $820D, error, "video update"
        sep     #$30
        lda     f:$00040A
        dec     a               ; 1..4 become 0..3
        cmp     #$04
        bcs     video_no_ch5
video_ch5:
        .assert video_ch5 = $8218, error, "channel 5 reload"
        rep     #$20
        .a16
        lda     f:$7E3584
        sta     f:$004352
; The $8218 block runs on through here.
video_no_ch5:
        .assert video_no_ch5 = $8222, error, "after channel 5"
        rep     #$20
        .a16
video_ch34_test:
        .assert video_ch34_test = $8224, error, "channels 3 and 4 test"
        lda     f:$00050C       ; only the low byte counts
        and     #$00FF
        beq     video_queues
video_ch34:
        .assert video_ch34 = $822D, error, "channels 3 and 4"
        lda     f:$7E3580
        sta     f:$004332
        lda     f:$7E3582
        sta     f:$004342
video_queues:
        .assert video_queues = $823D, error, "channel 7 queue call site"
        .i8
        jsr     dma7_queue
video_slots_site:
        .assert video_slots_site = $8240, error, "request slots call site"
        .a8
        jsr     dma_slots
video_list_site:
        .assert video_list_site = $8243, error, "VRAM list call site"
        jsr     vram_list
video_resets:
        .assert video_resets = $8246, error, "after the VRAM list"
        sep     #$30            ; the list leaves either width
        .a8
        .i8
video_reset1:
        .assert video_reset1 = $8248, error, "$04AB test"
        lda     $04AB
        cmp     #$03
        bne     video_reset2
        .assert * = $824F, error, "$04AB reset"
        stz     $04AB
video_reset2:
        .assert video_reset2 = $8252, error, "$053C test"
        lda     $053C
        cmp     #$03
        bne     video_rts
        .assert * = $8259, error, "$053C reset"
        stz     $053C
video_rts:
        .assert video_rts = $825C, error, "video update RTS"
        rts

; VRAM upload list ($80:825D, m = x = 1). The blocks leave room for one 16-bit load of the
; header, whose flags give both the end test and bit 15: only a header word of 0 ends the list (a
; count byte of 0 under a nonzero high byte would be taken as 65,536 words). The SEP is padding.
vram_list:
        .assert vram_list = $825D, error, "VRAM list"
        sep     #$30
        bit     $0260
        bpl     vram_list_pending
vram_list_rts1:
        .assert vram_list_rts1 = $8264, error, "VRAM list early RTS"
        rts
vram_list_pending:
        .assert vram_list_pending = $8265, error, "pending test"
        rep     #$10
        .i16
        ldx     $026E
        beq     vram_list_rts1
        .assert * = $826C, error, "list start"
        ldx     #$0000
; The $826C block runs on through here.
vram_entry:
        .assert vram_entry = $826F, error, "list entry"
        sep     #$20
        .a8
        .assert * = $8271, error, "entry header"
        lda     #$80
        ldy     a:$00C0,x
        beq     vram_list_done
        .assert * = $8278, error, "VMAIN select"
        bpl     vram_vmain
        .assert * = $827A, error, "VMAIN $81"
        inc     a
vram_vmain:
        .assert vram_vmain = $827B, error, "entry address"
        sta     $2115
        rep     #$20
        .a16
        lda     a:$00C2,x
        sta     $2116
        tya
        and     #$00FF          ; N words
        tay
vram_word:
        .assert vram_word = $828B, error, "word loop"
        lda     a:$00C4,x
        sta     $2118
        inx
        inx
        dey
        bne     vram_word
        .assert * = $8296, error, "next entry"
        inx
        inx
        inx
        inx
        bra     vram_entry
vram_list_done:
        .assert vram_list_done = $829C, error, "list end"
        rep     #$30
        stz     $026E
        .assert * = $82A1, error, "VRAM list RTS"
        rts

; DMA channel 7 queue ($80:82A2, m = 0, x = 1): rows of the table at $80:8330, X = 9k, Y = 3k.
; The PPU register pair is written through X = r with the row offset and the values on the
; stack. The three loads of $04A7 are padding.
        .a16
        .i8
dma7_queue:
        .assert dma7_queue = $82A2, error, "channel 7 queue"
        phb
        phk
        plb
        sep     #$30
        .a8
        ldx     #$00
        ldy     #$00
        lda     $04A7
        lda     $04A7
        lda     $04A7
dma7_row:
        .assert dma7_row = $82B4, error, "row test"
        lda     dma7_table,x
        beq     dma7_done
        .assert * = $82B9, error, "mask test"
        and     $04A7
        beq     dma7_next
        .assert * = $82BE, error, "row set-up"
        trb     $04A7
        lda     dma7_table + 1,x
        sta     $4370
        lda     dma7_table + 2,x
        sta     $4371
        lda     $1A50,y
        sta     $4372
        lda     $1A51,y
        sta     $4373
        lda     $1A52,y
        sta     $4374
        lda     dma7_table + 3,x
        sta     $4375
        lda     dma7_table + 4,x
        sta     $4376
        lda     dma7_table + 6,x
        beq     dma7_zero_order
        .assert * = $82F0, error, "pair in order"
        phx
        lda     dma7_table + 8,x
        pha
        lda     dma7_table + 7,x
        pha
        lda     dma7_table + 5,x
        tax
        pla
        sta     $2100,x
        pla
        sta     $2101,x
        bra     dma7_start
dma7_zero_order:
        .assert dma7_zero_order = $8307, error, "pair, second register first"
        phx
        lda     dma7_table + 7,x
        pha
        lda     dma7_table + 8,x
        pha
        lda     dma7_table + 5,x
        tax
        pla
        bne     dma7_first
        .assert * = $8317, error, "second register cleared"
        stz     $2101,x
dma7_first:
        .assert dma7_first = $831A, error, "first register"
        pla
        sta     $2100,x
dma7_start:
        .assert dma7_start = $831E, error, "channel 7 start"
        plx
        lda     #$80
        sta     $420B
dma7_next:
        .assert dma7_next = $8324, error, "next row"
        txa
        clc
        adc     #$09
        tax
        iny
        iny
        iny
        bra     dma7_row
dma7_done:
        .assert dma7_done = $832E, error, "queue end"
        plb
        .assert * = $832F, error, "channel 7 queue RTS"
        rts

; Our test data: the channel 7 rows {mask, DMAP7, BBAD7, count, r, order, first, second}.
dma7_table:
        .assert dma7_table = $8330, error, "channel 7 table"
        .byte   $01, $01, $18
        .word   $0020
        .byte   $16, $01, $00, $40      ; VMADD = $4000, low then high
        .byte   $02, $00, $04
        .word   $0010
        .byte   $02, $00, $20, $00      ; OAMADDH = 0, then OAMADDL = $20
        .byte   $04, $01, $18
        .word   $0008
        .byte   $16, $00, $00, $05      ; VMADDL only
        .byte   $18, $00, $22
        .word   $0002
        .byte   $21, $01, $10, $FF      ; CGADD = $10, then one CGDATA byte
        .byte   $00

; DMA request slots ($80:8355, m = x = 1): slot i at $0080 + 8i, channel bit in $026B. The NOP
; and XBA are padding.
        .a8
        .i8
dma_slots:
        .assert dma_slots = $8355, error, "request slots"
        nop
        xba
        lda     #$01
        sta     $026B
        ldx     #$00
dma_slot:
        .assert dma_slot = $835E, error, "slot test"
        bit     a:$0080,x
        bvs     dma_slot_pending
        .assert * = $8363, error, "slot idle"
        jmp     dma_slot_next
dma_slot_pending:
        .assert dma_slot_pending = $8366, error, "slot kind"
        lda     a:$0080,x
        lsr     a
        bcc     dma_slot_general
        .assert * = $836C, error, "HDMA slot"
        jmp     dma_slot_hdma
dma_slot_general:
        .assert dma_slot_general = $836F, error, "destination"
        lda     a:$0081,x
        bne     dma_slot_not_vram
        .assert * = $8374, error, "VRAM destination"
        lda     a:$0084,x
        sta     $2115
        lda     a:$0082,x
        sta     $2116
        lda     a:$0083,x
        sta     $2117
        bra     dma_slot_start
dma_slot_not_vram:
        .assert dma_slot_not_vram = $8388, error, "CGRAM or OAM"
        lsr     a
        bcc     dma_slot_oam
        .assert * = $838B, error, "CGRAM destination"
        lda     a:$0082,x
        sta     $2121
        bra     dma_slot_start
dma_slot_oam:
        .assert dma_slot_oam = $8393, error, "OAM destination"
        lda     a:$0082,x
        sta     $2102
        lda     a:$0083,x
        sta     $2103
dma_slot_start:
        .assert dma_slot_start = $839F, error, "general DMA start"
        lda     $026B
        sta     $420B
        bra     dma_slot_served
dma_slot_hdma:
        .assert dma_slot_hdma = $83A7, error, "HDMA bit"
        lda     $026B
        ora     $026A
        sta     $026A
dma_slot_served:
        .assert dma_slot_served = $83B0, error, "slot served"
        lda     #$00
        sta     a:$0080,x
dma_slot_next:
        .assert dma_slot_next = $83B5, error, "next slot"
        txa
        clc
        adc     #$08
        tax
        asl     $026B
        bcs     dma_slots_done
        .assert * = $83BF, error, "slot loop"
        jmp     dma_slot
dma_slots_done:
        .assert dma_slots_done = $83C2, error, "HDMA enable"
        lda     $026A
        sta     $420C
        .assert * = $83C8, error, "request slots RTS"
        rts

; Input and registers ($80:83C9, m = x = 1).
input_update:
        .assert input_update = $83C9, error, "input update"
        jsr     shadow_copies
        .assert * = $83CC, error, "joypads call site"
        .i16
        jsr     joypads
        .assert * = $83CF, error, "input update RTS"
        rts

; Byte copies and fixed colour ($80:83D0, m = x = 1): DB = $00, table rows {source, destination}
; read through bank $00. The first SEP is padding.
        .a8
        .i8
shadow_copies:
        .assert shadow_copies = $83D0, error, "byte copies"
        sep     #$20
        rep     #$10
        .i16
        lda     #$00
        pha
        plb
        ldx     #$0000
shadow_row:
        .assert shadow_row = $83DB, error, "copy row"
        ldy     shadow_table,x
        cpy     #$FFFF
        beq     shadow_colour
        .assert * = $83E3, error, "copy"
        lda     a:$0000,y
        ldy     shadow_table + 2,x
        sta     a:$0000,y
        inx
        inx
        inx
        inx
        bra     shadow_row
shadow_colour:
        .assert shadow_colour = $83F2, error, "fixed colour"
        sep     #$20
        lda     $02E4
        ora     #$20
        sta     $2132
        lda     $02E5
        ora     #$40
        sta     $2132
        lda     $02E6
        ora     #$80
        sta     $2132
        .assert * = $840C, error, "byte copies RTS"
        rts

; Our test data: work-RAM bytes copied into the main and sub screen designations and into work
; RAM.
shadow_table:
        .assert shadow_table = $840D, error, "copy table"
        .word   $02F8, $212C
        .word   $02F9, $212D
        .word   $02FA, $0310
        .word   $FFFF

; Joypads ($80:84E7, m = 1, x = 0): wait for the automatic read, then both pad words ORed in with
; X = 0, 2 and Y counting the pads.
        .res    $84E7 - $841B
        .a8
        .i16
joypads:
        .assert joypads = $84E7, error, "joypads"
        sep     #$20
joypad_wait:
        .assert joypad_wait = $84E9, error, "joypad wait"
        lda     $4212
        and     #$01
        bne     joypad_wait
        .assert * = $84F0, error, "joypad set-up"
        sep     #$10
        .i8
        rep     #$20
        .a16
        ldx     #$00
        ldy     #$02
joypad_or:
        .assert joypad_or = $84F8, error, "pad word"
        lda     $4218,x
        ora     $02D2,x
        sta     $02D2,x
        inx
        inx
        dey
        bne     joypad_or
        .assert * = $8506, error, "joypads RTS"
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
; Task 0 ($80:A000): D = $0800, DB = $80, 8-bit A and X. Once: load sound set 0 (command 2),
; ask for music 7 (command 3, the music port) and send effect $0B (command 4, the effect port:
; the game's player-hit sound), each through the sound command entry with 16-bit registers, as
; the game calls it. Then each frame: count the frame in $0800, write the count to VRAM at the
; count's word address, queue a sound effect every fourth frame, then sleep for one frame.
        .a8
        .i8
task0:
        .assert task0 = $A000, error, "task 0"
        rep     #$30
        .a16
        .i16
        lda     #$0002
        ldy     #$0000
        jsl     $A28000
        lda     #$0003
        ldy     #$0007
        jsl     $A28000
        lda     #$0004
        ldy     #$000B
        jsl     $A28000

task0_frame:
        sep     #$30
        .a8
        .i8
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
        bra     task0_frame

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

; A caller of both NMI-time updates for the yield tests, with the widths the NMI handler gives them.
update_caller:
        .assert update_caller = $FF17, error, "update caller"
        sep     #$30
        jsr     $820D
        sep     #$30
        jsr     $83C9
        wai
        bra     update_caller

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
