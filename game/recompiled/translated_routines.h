// The game's translated routines of banks $00, $80 and $A2: one function per width variant, named
// after its guest address and widths (bank_BB_AAAA_MiXj; the vector routines I_RESET, I_IRQ,
// I_NMI). Each follows game/routine_conventions.h.
#pragma once

#include "runtime/cpu_state.h"

// Interrupt vectors of bank $00.
int I_RESET_M1X1(CpuState* s);
int I_IRQ_M0X0(CpuState* s);
int I_IRQ_M0X1(CpuState* s);
int I_IRQ_M1X0(CpuState* s);
int I_IRQ_M1X1(CpuState* s);
int I_NMI_M0X0(CpuState* s);
int I_NMI_M0X1(CpuState* s);
int I_NMI_M1X0(CpuState* s);
int I_NMI_M1X1(CpuState* s);

// Bank $80: start-up and task scheduler, slot fill, sound byte and sound-effect pump.
int bank_80_800E_M0X0(CpuState* s);
int bank_80_FF00_M1X0(CpuState* s);
int bank_80_87C9_M0X0(CpuState* s);
int bank_80_87D2_M1X1(CpuState* s);

// Bank $80: the NMI handler, one body in four variants.
int bank_80_81C0_M0X0(CpuState* s);
int bank_80_81C0_M0X1(CpuState* s);
int bank_80_81C0_M1X0(CpuState* s);
int bank_80_81C0_M1X1(CpuState* s);

// Bank $80: the NMI-time updates (video update and its three callees; input and registers and
// its two callees).
int bank_80_820D_M1X1(CpuState* s);
int bank_80_825D_M1X1(CpuState* s);
int bank_80_82A2_M0X1(CpuState* s);
int bank_80_8355_M1X1(CpuState* s);
int bank_80_83C9_M1X1(CpuState* s);
int bank_80_83D0_M1X1(CpuState* s);
int bank_80_84E7_M1X0(CpuState* s);

// Bank $A2's sound-bank loader: start-up sequence and directory decoder.
int bank_A2_828E_M0X0(CpuState* s);
int bank_A2_82B6_M0X0(CpuState* s);

// Bank $A2: set selection (with its skip-loop entry), set split, work-table resets.
int bank_A2_8305_M0X0(CpuState* s);
int bank_A2_8316_M0X0(CpuState* s);
int bank_A2_8346_M0X0(CpuState* s);
int bank_A2_83BF_M0X0(CpuState* s);
int bank_A2_83DF_M0X0(CpuState* s);

// Bank $A2: sound-program upload through the boot ROM, its loop entries and the bank step.
int bank_A2_8400_M0X0(CpuState* s);
int bank_A2_8413_M0X0(CpuState* s);
int bank_A2_843F_M1X0(CpuState* s);
int bank_A2_844A_M1X0(CpuState* s);
int bank_A2_846D_M0X0(CpuState* s);
int bank_A2_8474_M0X0(CpuState* s);
int bank_A2_849F_M0X0(CpuState* s);

// Bank $A2: instrument pass and its loop heads.
int bank_A2_8512_M0X0(CpuState* s);
int bank_A2_8587_M0X0(CpuState* s);
int bank_A2_85AD_M0X0(CpuState* s);

// Bank $A2: sample pass and its loop heads.
int bank_A2_8616_M0X0(CpuState* s);
int bank_A2_8616_M1X1(CpuState* s);
int bank_A2_866B_M0X0(CpuState* s);
int bank_A2_86B8_M0X0(CpuState* s);

// Bank $A2: block sets, their exits, index tables, port toggle.
int bank_A2_8703_M0X0(CpuState* s);
int bank_A2_8703_M1X1(CpuState* s);
int bank_A2_8804_M0X0(CpuState* s);
int bank_A2_8806_M0X0(CpuState* s);
int bank_A2_8806_M1X1(CpuState* s);
int bank_A2_8907_M0X0(CpuState* s);
int bank_A2_8909_M0X0(CpuState* s);
int bank_A2_8909_M1X1(CpuState* s);
int bank_A2_8992_M0X0(CpuState* s);
int bank_A2_8992_M1X1(CpuState* s);

// Bank $A2: the sound command entry, its common exit and handlers, the set selection and the list
// search.
int bank_A2_8000_M0X0(CpuState* s);
int bank_A2_802A_M0X0(CpuState* s);
int bank_A2_8067_M0X0(CpuState* s);
int bank_A2_8076_M0X0(CpuState* s);
int bank_A2_8085_M0X0(CpuState* s);
int bank_A2_8099_M0X0(CpuState* s);
int bank_A2_80A6_M0X0(CpuState* s);
int bank_A2_80B3_M0X0(CpuState* s);
int bank_A2_80CC_M0X0(CpuState* s);
int bank_A2_80DE_M0X0(CpuState* s);
int bank_A2_80F8_M0X0(CpuState* s);
int bank_A2_8105_M0X0(CpuState* s);
int bank_A2_8114_M0X0(CpuState* s);
int bank_A2_8123_M0X0(CpuState* s);
int bank_A2_8132_M0X0(CpuState* s);
int bank_A2_8141_M0X0(CpuState* s);
int bank_A2_8150_M0X0(CpuState* s);
int bank_A2_815F_M0X0(CpuState* s);
int bank_A2_8195_M0X0(CpuState* s);
int bank_A2_8198_M0X0(CpuState* s);

// Bank $A2: word, pair and block transfers through the port handshake.
int bank_A2_81B3_M0X0(CpuState* s);
int bank_A2_81C6_M0X0(CpuState* s);
int bank_A2_81D5_M0X0(CpuState* s);
int bank_A2_8205_M0X0(CpuState* s);
int bank_A2_821E_M0X0(CpuState* s);
int bank_A2_825C_M0X0(CpuState* s);
int bank_A2_8275_M0X0(CpuState* s);

// Bank $A2: the command ports.
int bank_A2_84AD_M0X0(CpuState* s);
int bank_A2_84BB_M0X0(CpuState* s);
int bank_A2_84BB_M1X0(CpuState* s);
int bank_A2_84BB_M1X1(CpuState* s);
int bank_A2_84CA_M0X0(CpuState* s);
int bank_A2_84E3_M0X0(CpuState* s);
int bank_A2_84FF_M0X0(CpuState* s);
