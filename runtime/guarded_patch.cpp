/*
 * Swaps short runs of host bytes between an expected form and a patched form, comparing before it
 * writes so that bytes changed by other code are noticed and counted. Each patch moves between
 * unapplied, applied and suspended through its two flags, and stores the outcome of its last
 * operation in status. A fixed registry holds borrowed pointers for the group operations, so a
 * registered patch must stay alive until it is unregistered. Suspensions nest, and only the
 * outermost pair touches memory.
 */
#include "runtime/guarded_patch.h"

#include <cstring>

namespace {

// Entries 0 to count - 1 are non-null and distinct; the group loops depend on that and dereference
// without checking.
struct PatchRegistry {
  GuardedPatch* patches[kGuardedPatchMaxRegistered] = {};
  int count = 0;
  int suspend_depth = 0;
};

PatchRegistry s_registry;

// The length limit keeps each copy and compare inside the 256-byte arrays of GuardedPatch.
bool invalid(const GuardedPatch* p) {
  return !p || !p->target || p->length == 0 || p->length > kGuardedPatchMaxLength;
}

bool holds(const GuardedPatch* p, const uint8_t* bytes) { return memcmp(p->target, bytes, p->length) == 0; }

int set_status(GuardedPatch* p, int status) {
  p->status = status;
  return status;
}

// Puts the expected bytes back; 4 (and a mismatch) when the target no longer held the patch.
int restore_expected(GuardedPatch* p) {
  // This compare must come before the copy, which wipes out the evidence. The expected bytes go
  // back in both cases.
  const bool had_patch = holds(p, p->patch);
  memcpy(p->target, p->expected, p->length);
  if (had_patch) return kGuardedPatchOk;
  ++p->mismatch_count;
  return kGuardedPatchPatchMismatch;
}

}  // namespace

const char* guarded_patch_status_name(int status) {
  switch (status) {
    case kGuardedPatchOk: return "ok";
    case kGuardedPatchAlreadyApplied: return "already-applied";
    case kGuardedPatchNotApplied: return "not-applied";
    case kGuardedPatchExpectedMismatch: return "expected-mismatch";
    case kGuardedPatchPatchMismatch: return "patch-mismatch";
    case kGuardedPatchInvalid: return "invalid";
    case kGuardedPatchRegistryFull: return "registry-full";
    default: return "unknown";
  }
}

int guarded_patch_init(GuardedPatch* p, const char* name, void* target, uint32_t length, const void* expected,
                       const void* patch) {
  if (!p) return kGuardedPatchInvalid;
  // Clearing before the argument checks leaves a failed init with a null target, which later calls
  // reject as invalid.
  memset(p, 0, sizeof *p);
  if (!target || !expected || !patch || length == 0 || length > kGuardedPatchMaxLength)
    return set_status(p, kGuardedPatchInvalid);
  p->name = name ? name : "guarded_patch";
  p->target = static_cast<uint8_t*>(target);
  p->length = length;
  memcpy(p->expected, expected, length);
  memcpy(p->patch, patch, length);
  return set_status(p, kGuardedPatchOk);
}

int guarded_patch_apply(GuardedPatch* p) {
  if (invalid(p)) return p ? set_status(p, kGuardedPatchInvalid) : kGuardedPatchInvalid;
  // A suspended patch passes this test. If its expected bytes are in place it is written again at
  // once, and the later resume skips it because suspended is then 0.
  if (p->applied && !p->suspended) return set_status(p, kGuardedPatchAlreadyApplied);
  if (!holds(p, p->expected)) {
    ++p->mismatch_count;
    return set_status(p, kGuardedPatchExpectedMismatch);
  }
  memcpy(p->target, p->patch, p->length);
  ++p->apply_count;
  p->applied = 1;
  p->suspended = 0;
  return set_status(p, kGuardedPatchOk);
}

int guarded_patch_revert(GuardedPatch* p) {
  if (invalid(p)) return p ? set_status(p, kGuardedPatchInvalid) : kGuardedPatchInvalid;
  // A suspended patch is refused as well and keeps both flags, so the outermost resume still
  // handles it.
  if (!p->applied || p->suspended) return set_status(p, kGuardedPatchNotApplied);
  const int status = restore_expected(p);
  p->applied = 0;
  p->suspended = 0;
  return set_status(p, status);
}

int guarded_patch_verify(GuardedPatch* p) {
  if (invalid(p)) return p ? set_status(p, kGuardedPatchInvalid) : kGuardedPatchInvalid;
  int status = kGuardedPatchOk;
  // Which bytes count as right depends on the state: the expected ones while unapplied or
  // suspended, the patch while active.
  if (!p->applied || p->suspended) {
    if (!holds(p, p->expected)) status = kGuardedPatchExpectedMismatch;
  } else if (!holds(p, p->patch)) {
    status = kGuardedPatchPatchMismatch;
  }
  if (status != kGuardedPatchOk) ++p->mismatch_count;
  return set_status(p, status);
}

int guarded_patch_register(GuardedPatch* p) {
  if (invalid(p)) return kGuardedPatchInvalid;
  for (int i = 0; i < s_registry.count; ++i)
    if (s_registry.patches[i] == p) return kGuardedPatchOk;
  if (s_registry.count >= kGuardedPatchMaxRegistered) return kGuardedPatchRegistryFull;
  s_registry.patches[s_registry.count++] = p;
  return kGuardedPatchOk;
}

void guarded_patch_unregister(GuardedPatch* p) {
  for (int i = 0; i < s_registry.count; ++i) {
    if (s_registry.patches[i] != p) continue;
    // The last entry fills the hole, so order and indexes change: removing index 1 of 4 moves
    // entry 3 to index 1.
    s_registry.patches[i] = s_registry.patches[--s_registry.count];
    s_registry.patches[s_registry.count] = nullptr;
    return;
  }
}

int guarded_patch_registered_count() { return s_registry.count; }

GuardedPatch* guarded_patch_registered_at(int index) {
  if (index < 0 || index >= s_registry.count) return nullptr;
  return s_registry.patches[index];
}

void guarded_patch_suspend_all() {
  // Only the step from depth 0 to 1 restores bytes; deeper calls just count.
  if (s_registry.suspend_depth++ != 0) return;
  for (int i = 0; i < s_registry.count; ++i) {
    GuardedPatch* p = s_registry.patches[i];
    if (!p->applied || p->suspended) continue;
    p->status = restore_expected(p);
    p->suspended = 1;
  }
}

void guarded_patch_resume_all() {
  if (s_registry.suspend_depth == 0) return;
  if (--s_registry.suspend_depth != 0) return;
  for (int i = 0; i < s_registry.count; ++i) {
    GuardedPatch* p = s_registry.patches[i];
    if (!p->applied || !p->suspended) continue;
    // The bytes are checked again because the target was open to other writers during the
    // suspension.
    if (holds(p, p->expected)) {
      memcpy(p->target, p->patch, p->length);
      p->suspended = 0;
      p->status = kGuardedPatchOk;
    } else {
      // Someone rewrote the bytes while the patch was out: leave them alone.
      ++p->mismatch_count;
      p->status = kGuardedPatchExpectedMismatch;
      p->applied = 0;
      p->suspended = 0;
    }
  }
}

void guarded_patch_revert_all() {
  for (int i = 0; i < s_registry.count; ++i) {
    GuardedPatch* p = s_registry.patches[i];
    // Suspended patches had their expected bytes put back already, so only their flags are
    // cleared.
    if (p->applied && !p->suspended) p->status = restore_expected(p);
    p->applied = 0;
    p->suspended = 0;
  }
  // Dropping the depth turns resumes still owed by earlier suspensions into no-ops.
  s_registry.suspend_depth = 0;
}
