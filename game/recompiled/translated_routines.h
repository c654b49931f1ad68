// The game's translated routines of banks $00 and $80: one function per width variant, named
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
