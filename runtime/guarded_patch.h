// Guarded byte patches: up to 256 bytes of host memory, written only when the bytes found
// there are the expected ones, revertible one by one and suspendable as a registered group.
#pragma once

#include <cstdint>

constexpr uint32_t kGuardedPatchMaxLength = 256;
constexpr int kGuardedPatchMaxRegistered = 64;

enum GuardedPatchStatus : int32_t {
  kGuardedPatchOk = 0,
  kGuardedPatchAlreadyApplied = 1,
  kGuardedPatchNotApplied = 2,
  kGuardedPatchExpectedMismatch = 3,
  kGuardedPatchPatchMismatch = 4,
  kGuardedPatchInvalid = 5,
  kGuardedPatchRegistryFull = 6,
};

// Owned by the caller; init fills it.
struct GuardedPatch {
  const char* name;
  uint8_t* target;
  uint32_t length;
  uint8_t expected[kGuardedPatchMaxLength];
  uint8_t patch[kGuardedPatchMaxLength];
  uint32_t applied;
  uint32_t suspended;  // applied, but temporarily reverted by a suspension
  uint32_t apply_count;
  uint32_t mismatch_count;
  int32_t status;  // result of the last operation
};

const char* guarded_patch_status_name(int status);
int guarded_patch_init(GuardedPatch* p, const char* name, void* target, uint32_t length, const void* expected,
                       const void* patch);
int guarded_patch_apply(GuardedPatch* p);
int guarded_patch_revert(GuardedPatch* p);
int guarded_patch_verify(GuardedPatch* p);

int guarded_patch_register(GuardedPatch* p);
void guarded_patch_unregister(GuardedPatch* p);
int guarded_patch_registered_count();
GuardedPatch* guarded_patch_registered_at(int index);
void guarded_patch_suspend_all();
void guarded_patch_resume_all();
void guarded_patch_revert_all();
