// Direct SPC700 program upload: copies an upload stream (blocks of 16-bit length, 16-bit audio-RAM
// destination and the bytes, ended by a zero-length block naming the entry point) from cartridge
// ROM into audio RAM in one go, instead of clocking every byte through the ports. The stream's
// 24-bit address is read from work RAM at the CPU's direct page. Each returns 1 on success and 0
// with a "[apu]" line on failure; the audio lock is left released either way.
#pragma once

struct CpuState;

int RtlUploadSpcImageFromDp(CpuState* cpu);
int RtlUploadSpcImageFromDpLive(CpuState* cpu);
// Also answers the guest as the upload loop would leave it (A low byte, X, Y zero; Z set, N clear).
int RtlHandleSpcUpload(CpuState* cpu);
int RtlUploadSpcImageFromDpInternal(CpuState* cpu, int handle, int live);
