// Guarded byte patches over a host buffer: every status, the counters, the registry and
// group suspension.
#include "runtime/guarded_patch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The two patterns differ in all four bytes, so a half-written patch matches neither of them.
const uint8_t kOld[4] = {0xA9, 0x01, 0x8D, 0x00};
const uint8_t kNew[4] = {0xEA, 0xEA, 0xEA, 0xEA};

// The patch covers buf[4] to buf[7] only. The zero bytes on both sides act as guards, and a write
// outside the range would change buf[3] or buf[8].
struct Fixture : testing::Test {
  uint8_t buf[16] = {};
  GuardedPatch p{};
  void SetUp() override {
    memcpy(buf + 4, kOld, 4);
    ASSERT_EQ(guarded_patch_init(&p, "nop_store", buf + 4, 4, kOld, kNew), kGuardedPatchOk);
  }
  bool Holds(const uint8_t* bytes) const { return memcmp(buf + 4, bytes, 4) == 0; }
};

TEST(GuardedPatch, StatusNames) {
  const char* names[] = {"ok", "already-applied", "not-applied", "expected-mismatch", "patch-mismatch", "invalid",
                         "registry-full"};
  // The loop ties each name to its numeric status, so the order 0 to 6 is fixed here as well as
  // the text.
  for (int i = 0; i < 7; ++i) EXPECT_STREQ(guarded_patch_status_name(i), names[i]);
  EXPECT_STREQ(guarded_patch_status_name(7), "unknown");
  EXPECT_STREQ(guarded_patch_status_name(-1), "unknown");
}

TEST(GuardedPatch, InitRejectsInvalidRecords) {
  uint8_t b[300] = {};
  GuardedPatch p;
  EXPECT_EQ(guarded_patch_init(nullptr, "x", b, 4, b, b), kGuardedPatchInvalid);
  EXPECT_EQ(guarded_patch_init(&p, "x", nullptr, 4, b, b), kGuardedPatchInvalid);
  // A rejected init still records the status in the record, as long as there is a record to write
  // to.
  EXPECT_EQ(p.status, kGuardedPatchInvalid);
  EXPECT_EQ(guarded_patch_init(&p, "x", b, 0, b, b), kGuardedPatchInvalid);
  // Lengths from 1 to 256 are valid: 0 and 257 are refused here, and 256 is accepted below.
  EXPECT_EQ(guarded_patch_init(&p, "x", b, 257, b, b), kGuardedPatchInvalid);
  EXPECT_EQ(guarded_patch_init(&p, "x", b, 4, nullptr, b), kGuardedPatchInvalid);
  EXPECT_EQ(guarded_patch_init(&p, "x", b, 4, b, nullptr), kGuardedPatchInvalid);
  // The failed init leaves the record unusable, so both apply and register refuse it.
  EXPECT_EQ(guarded_patch_apply(&p), kGuardedPatchInvalid);
  EXPECT_EQ(guarded_patch_apply(nullptr), kGuardedPatchInvalid);
  EXPECT_EQ(guarded_patch_register(&p), kGuardedPatchInvalid);
  // A null name is replaced by a default. The 300-byte buffer leaves room for 256 bytes read from
  // b + 1.
  EXPECT_EQ(guarded_patch_init(&p, nullptr, b, 256, b, b + 1), kGuardedPatchOk);
  EXPECT_STREQ(p.name, "guarded_patch");
  EXPECT_EQ(p.length, 256u);
}

TEST_F(Fixture, ApplyRevertAndVerify) {
  EXPECT_EQ(guarded_patch_verify(&p), kGuardedPatchOk);
  EXPECT_EQ(guarded_patch_revert(&p), kGuardedPatchNotApplied);
  EXPECT_EQ(guarded_patch_apply(&p), kGuardedPatchOk);
  EXPECT_TRUE(Holds(kNew));
  EXPECT_EQ(p.applied, 1u);
  EXPECT_EQ(p.apply_count, 1u);
  EXPECT_EQ(guarded_patch_apply(&p), kGuardedPatchAlreadyApplied);
  // Verify compares against the bytes that should be present now: the old ones before apply, the
  // new ones after it.
  EXPECT_EQ(guarded_patch_verify(&p), kGuardedPatchOk);
  buf[5] = 0x42;  // someone else writes into the patched bytes
  EXPECT_EQ(guarded_patch_verify(&p), kGuardedPatchPatchMismatch);
  EXPECT_EQ(p.mismatch_count, 1u);
  // Revert reports the foreign byte but restores the old bytes anyway, so the 0x42 is lost. Verify
  // and revert each count the mismatch, which gives 2.
  EXPECT_EQ(guarded_patch_revert(&p), kGuardedPatchPatchMismatch);
  EXPECT_EQ(p.mismatch_count, 2u);
  EXPECT_TRUE(Holds(kOld));
  EXPECT_EQ(p.applied, 0u);
  EXPECT_EQ(guarded_patch_apply(&p), kGuardedPatchOk);
  EXPECT_EQ(guarded_patch_revert(&p), kGuardedPatchOk);
  // Of three apply calls, only the two that wrote the patch count; the already-applied one does
  // not.
  EXPECT_EQ(p.apply_count, 2u);
  EXPECT_EQ(buf[3], 0);
  EXPECT_EQ(buf[8], 0);
}

TEST_F(Fixture, ApplyRefusesUnexpectedBytes) {
  // Only the last byte of the range differs, so apply must compare all four before writing. The
  // unchanged first byte below shows that nothing was written.
  buf[7] = 0x21;
  EXPECT_EQ(guarded_patch_verify(&p), kGuardedPatchExpectedMismatch);
  EXPECT_EQ(guarded_patch_apply(&p), kGuardedPatchExpectedMismatch);
  EXPECT_EQ(p.status, kGuardedPatchExpectedMismatch);
  EXPECT_EQ(p.mismatch_count, 2u);
  EXPECT_EQ(p.applied, 0u);
  EXPECT_EQ(buf[4], kOld[0]);
}

TEST_F(Fixture, NestedSuspendAndResume) {
  ASSERT_EQ(guarded_patch_register(&p), kGuardedPatchOk);
  // Registering the same record twice succeeds without adding a second entry.
  ASSERT_EQ(guarded_patch_register(&p), kGuardedPatchOk);
  EXPECT_EQ(guarded_patch_registered_count(), 1);
  ASSERT_EQ(guarded_patch_apply(&p), kGuardedPatchOk);
  guarded_patch_suspend_all();
  EXPECT_TRUE(Holds(kOld));
  EXPECT_EQ(p.suspended, 1u);
  // A suspended patch counts as not applied, so revert does nothing and verify expects the old
  // bytes. The suspension survives this call, since the last resume still puts the patch back.
  EXPECT_EQ(guarded_patch_revert(&p), kGuardedPatchNotApplied);
  EXPECT_EQ(guarded_patch_verify(&p), kGuardedPatchOk);
  // This raises the depth to 2. The first resume lowers it to 1 and leaves the old bytes; the
  // second reaches 0 and writes the patch again.
  guarded_patch_suspend_all();
  guarded_patch_resume_all();
  EXPECT_TRUE(Holds(kOld));  // still one level deep
  guarded_patch_resume_all();
  EXPECT_TRUE(Holds(kNew));
  EXPECT_EQ(p.suspended, 0u);
  EXPECT_EQ(p.applied, 1u);
  EXPECT_EQ(p.status, kGuardedPatchOk);
  guarded_patch_resume_all();  // at depth 0: nothing
  EXPECT_TRUE(Holds(kNew));
  // Apply while suspended puts the patch back at once.
  guarded_patch_suspend_all();
  EXPECT_EQ(guarded_patch_apply(&p), kGuardedPatchOk);
  EXPECT_TRUE(Holds(kNew));
  // Apply has cleared the suspended flag, so the resume that follows finds the patch already in
  // place.
  EXPECT_EQ(p.suspended, 0u);
  guarded_patch_resume_all();
  EXPECT_TRUE(Holds(kNew));
}

TEST_F(Fixture, TargetChangedWhileSuspended) {
  guarded_patch_register(&p);
  guarded_patch_apply(&p);
  buf[4] = 0x11;  // changed under the patch: suspending notices
  guarded_patch_suspend_all();
  EXPECT_EQ(p.status, kGuardedPatchPatchMismatch);
  EXPECT_EQ(p.mismatch_count, 1u);
  EXPECT_TRUE(Holds(kOld));
  buf[6] = 0x77;  // changed while suspended
  // Resume checks for the old bytes before writing. It finds 0x77 where 0x8D should be, so it
  // drops the patch and clears both flags, unlike revert, which overwrites a mismatch.
  guarded_patch_resume_all();
  EXPECT_EQ(p.status, kGuardedPatchExpectedMismatch);
  EXPECT_EQ(p.mismatch_count, 2u);
  EXPECT_EQ(p.applied, 0u);
  EXPECT_EQ(p.suspended, 0u);
  EXPECT_EQ(buf[6], 0x77);  // left as the other writer put it
}

TEST(GuardedPatchRegistry, FullRegistryAndUnregister) {
  // Both vectors get their full size up front because the records and the registry hold pointers
  // to the elements, and growth would move them.
  std::vector<uint8_t> mem(70);
  std::vector<GuardedPatch> ps(70);
  const uint8_t zero = 0, one = 1;
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(guarded_patch_init(&ps[i], "p", &mem[i], 1, &zero, &one), kGuardedPatchOk);
    ASSERT_EQ(guarded_patch_register(&ps[i]), kGuardedPatchOk);
  }
  guarded_patch_init(&ps[64], "p", &mem[64], 1, &zero, &one);
  EXPECT_EQ(guarded_patch_register(&ps[64]), kGuardedPatchRegistryFull);
  // The duplicate check comes before the capacity check, so a known record is accepted even when
  // all 64 slots are taken.
  EXPECT_EQ(guarded_patch_register(&ps[10]), kGuardedPatchOk);  // already there
  EXPECT_EQ(guarded_patch_registered_count(), 64);
  guarded_patch_unregister(&ps[10]);
  EXPECT_EQ(guarded_patch_registered_count(), 63);
  // Removal fills slot 10 with the entry from slot 63, so registry order is not kept and an index
  // may refer to another patch afterwards.
  EXPECT_EQ(guarded_patch_registered_at(10), &ps[63]);  // the last moved into the gap
  EXPECT_EQ(guarded_patch_registered_at(63), nullptr);
  EXPECT_EQ(guarded_patch_registered_at(-1), nullptr);
  guarded_patch_unregister(&ps[10]);  // not registered: nothing
  EXPECT_EQ(guarded_patch_registered_count(), 63);
  EXPECT_EQ(guarded_patch_register(&ps[64]), kGuardedPatchOk);
}

TEST(GuardedPatchRegistry, RevertAllRestoresEveryPatchAndResetsDepth) {
  uint8_t mem[3] = {};
  GuardedPatch a, b, c;
  const uint8_t zero = 0, one = 1;
  guarded_patch_init(&a, "a", &mem[0], 1, &zero, &one);
  guarded_patch_init(&b, "b", &mem[1], 1, &zero, &one);
  guarded_patch_init(&c, "c", &mem[2], 1, &zero, &one);
  for (GuardedPatch* p : {&a, &b, &c}) guarded_patch_register(p);
  guarded_patch_apply(&a);
  guarded_patch_apply(&b);
  mem[1] = 9;  // b's bytes were overwritten
  // The three records cover an intact patch, an overwritten one and one never applied. The
  // overwritten byte 9 still goes back to 0, with the mismatch left in b's status.
  guarded_patch_revert_all();
  EXPECT_EQ(mem[0], 0);
  EXPECT_EQ(mem[1], 0);
  EXPECT_EQ(a.status, kGuardedPatchOk);
  EXPECT_EQ(b.status, kGuardedPatchPatchMismatch);
  for (GuardedPatch* p : {&a, &b, &c}) EXPECT_EQ(p->applied, 0u);
  // Suspended patches are simply forgotten, and the suspension depth is back to 0.
  guarded_patch_apply(&a);
  guarded_patch_suspend_all();
  guarded_patch_suspend_all();
  guarded_patch_revert_all();
  // Joining the flags with OR checks that both are zero.
  EXPECT_EQ(a.applied | a.suspended, 0u);
  EXPECT_EQ(mem[0], 0);
  // Reverting all keeps the registrations: c was registered only once, at the top, yet the next
  // suspend still reaches it. Had the depth stayed at 2, that suspend would not be the outermost
  // one and mem[2] would keep its 1.
  guarded_patch_apply(&c);
  guarded_patch_suspend_all();  // depth 1 again: suspends now
  EXPECT_EQ(mem[2], 0);
  guarded_patch_resume_all();
  EXPECT_EQ(mem[2], 1);
}

}  // namespace
