// SuperFX enhancement modes: widescreen re-render (mode 1) runs a captured GSU program a second
// time on a private copy with the drawing window widened, plotting into an 800 x 192 buffer;
// presentation replay (mode 2) snapshots the chip at a chosen start and replays it for the host.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "coprocessors/superfx.h"
#include "coprocessors/superfx_internal.h"
#include "host/base/dorvak_log.h"

namespace {

// Bound passed to every fx_run_until_stop call here, so a copied program that never stops ends as
// a failed replay instead of hanging the host.
constexpr uint64_t kReplayGuard = 20000000;
// At 288 the two margins take 576 of the 800 columns, which leaves room for a right edge of at
// most 223. A wider window is refused when fx_enh_on_go checks the total.
constexpr uint16_t kMaxExtra = 288;

// Clearing the pointers matters as much as freeing them: superfx_set_widescreen allocates again
// only when backColour is null, and wide_buffers_present relies on null to block captures.
void free_wide(SuperFx* fx) {
  std::free(fx->backColour);
  std::free(fx->backMask);
  std::free(fx->frontColour);
  std::free(fx->frontMask);
  std::free(fx->scratchBlock);
  std::free(fx->scratchRam);
  fx->backColour = fx->backMask = fx->frontColour = fx->frontMask = nullptr;
  fx->scratchBlock = nullptr;
  fx->scratchRam = nullptr;
}

bool wide_buffers_present(const SuperFx* fx) {
  return fx->backColour && fx->backMask && fx->frontColour && fx->frontMask && fx->scratchBlock &&
         fx->scratchRam;
}

// The RAM word at `offset`, when both of its bytes lie inside the RAM.
bool ram_word(const SuperFx* fx, uint16_t offset, uint16_t* out) {
  // The sum is taken in 32 bits, so offset $FFFF tests as $10000 and does not wrap to 0.
  if (!fx->ram || uint32_t(offset) + 1 >= fx->ramSize) return false;
  *out = uint16_t(fx->ram[offset] | fx->ram[offset + 1] << 8);
  return true;
}

void put_word(uint8_t* ram, uint32_t size, uint16_t offset, uint16_t value) {
  if (uint32_t(offset) + 1 >= size) return;
  ram[offset] = uint8_t(value);
  ram[offset + 1] = uint8_t(value >> 8);
}

// Drops everything a copy must not share with the live block.
void detach_copy(SuperFx* copy) {
  // With mode 0 and no replay, the go and stop hooks capture nothing while the copy runs. The
  // buffer pointers are dropped because the live block still owns them. `ram` still points at the
  // live RAM until the caller replaces it.
  copy->mode = 0;
  copy->replay = nullptr;
  copy->captureArmed = copy->renderRequested = copy->plotCapture = 0;
  copy->backColour = copy->backMask = copy->frontColour = copy->frontMask = nullptr;
  copy->scratchBlock = nullptr;
  copy->scratchRam = nullptr;
}

int rerender(SuperFx* fx) {
  if (fx->mode != 1 || !wide_buffers_present(fx)) return 0;
  // A size of 0 becomes 1 because malloc(0) may return null, which would read as a failure.
  uint8_t* work = static_cast<uint8_t*>(std::malloc(fx->ramSize ? fx->ramSize : 1));
  SuperFx* copy = static_cast<SuperFx*>(std::malloc(sizeof(SuperFx)));
  if (!work || !copy) {
    std::free(work);
    std::free(copy);
    return 0;
  }
  // The start state comes from the scratch pair saved at go. The live RAM already holds the
  // results of the finished run.
  if (fx->ramSize) std::memcpy(work, fx->scratchRam, fx->ramSize);
  std::memcpy(copy, fx->scratchBlock, sizeof(SuperFx));
  detach_copy(copy);
  // Mode 1 is restored, yet the copy cannot capture itself: its scratch pointers are null, so
  // wide_buffers_present fails.
  copy->mode = 1;
  copy->ram = work;
  copy->height = fx->height;
  copy->wideWidth = fx->wideWidth;
  copy->extra = fx->extra;
  copy->leftEdge = fx->leftEdge;
  copy->rightEdge = fx->rightEdge;
  copy->plotCapture = 1;
  // Borrowed from the live block, so freeing the copy at the end leaves the picture in place.
  copy->backColour = fx->backColour;
  copy->backMask = fx->backMask;

  // The list comes from the block saved at go, so offsets set after that apply from the next
  // capture.
  for (unsigned k = 0; k < copy->zeroWordCount && k < 8; ++k) put_word(work, fx->ramSize, copy->zeroWords[k], 0);
  // Pixels still waiting in the two caches must reach the work RAM before the seed loop reads it,
  // or they would be absent from the seed.
  fx_flush_pixel_cache(copy, 1);
  fx_flush_pixel_cache(copy, 0);

  // Seed the wide frame with the picture the game has drawn so far, shifted by the extra columns.
  const int bpp = fx_bpp(copy);
  for (unsigned y = 0; y < copy->height; ++y) {
    for (unsigned x = 0; x <= copy->rightEdge; ++x) {
      const uint32_t row = fx_pixel_address(copy, uint8_t(x), uint8_t(y));
      uint8_t colour = 0;
      for (int p = 0; p < bpp; ++p) {
        // Bitplanes lie in pairs 16 bytes apart: planes 0 and 1 at +0 and +1, 2 and 3 at +16 and
        // +17. Within a byte, bit 7 is the leftmost pixel.
        const uint8_t byte = fx_bus_read(copy, row + (p >> 1) * 16 + (p & 1));
        colour |= uint8_t(((byte >> ((x & 7) ^ 7)) & 1) << p);
      }
      const size_t at = size_t(y) * copy->wideWidth + x + copy->extra;
      // Only colour is seeded. The mask stays 0 here, so it marks just what the second run plots.
      if (at < kSuperFxWideBufferSize) fx->backColour[at] = colour;
    }
  }

  // Written after the zero words, so the edges win if an offset appears in both. With edges 0 and
  // 255 and extra 48, varA becomes 48 and varB 351, the last column of a 352-wide frame.
  put_word(work, fx->ramSize, fx->varA, uint16_t(fx->leftEdge + fx->extra));
  put_word(work, fx->ramSize, fx->varB, uint16_t(fx->rightEdge + 2 * fx->extra));

  int result = 1;
  if ((copy->sfr & kFxG) && !fx_run_until_stop(copy, kReplayGuard)) {
    DorvakLogPrint(stderr, "[superfx] widescreen replay exceeded guard\n");
    result = 0;
  }
  std::free(copy);
  std::free(work);
  return result;
}

}  // namespace

void fx_enh_on_go(SuperFx* fx) {
  fx->lastGoR15 = fx->r[15].value;
  SuperFxReplay* rp = fx->replay;
  if (fx->mode == 2 && rp && rp->start && rp->startPbr == fx->pbr && rp->startR15 == fx->r[15].value) {
    // The whole block is saved first and then detached, with its RAM pointed at the private copy.
    // The start callback's result arms the replay, and clearing `pending` drops an earlier image
    // that this one has overwritten.
    std::memcpy(rp->image, fx, sizeof(SuperFx));
    if (fx->ram && fx->ramSize) std::memcpy(rp->ramCopy, fx->ram, fx->ramSize);
    SuperFx* image = reinterpret_cast<SuperFx*>(rp->image);
    detach_copy(image);
    image->ram = rp->ramCopy;
    rp->valid = rp->start(rp->user, fx, rp->ramCopy);
    rp->pending = 0;
  }
  if (fx->mode == 1 && fx->extra && fx->pbr == fx->capturePbr && fx->r[15].value == fx->captureR15 &&
      wide_buffers_present(fx)) {
    uint16_t left = 0, right = 0;
    if (!ram_word(fx, fx->varA, &left) || !ram_word(fx, fx->varB, &right)) return;
    // Extra 48 and right edge 255 give 96 + 256 = 352 columns. Extra 288 with the same edge gives
    // 832 and is refused.
    const unsigned width = fx->extra * 2u + right + 1u;
    if (right < left || width > unsigned(kSuperFxWideMaxWidth)) return;
    fx->leftEdge = left;
    fx->rightEdge = right;
    fx->wideWidth = uint16_t(width);
    std::memcpy(fx->scratchBlock, fx, sizeof(SuperFx));
    if (fx->ramSize) std::memcpy(fx->scratchRam, fx->ram, fx->ramSize);
    fx->captureArmed = 1;
  }
}

// Only turns an armed capture into a request; fx_enh_after_step does the running.
void fx_enh_on_stop(SuperFx* fx) {
  if (fx->replay && fx->replay->valid) {
    fx->replay->valid = 0;
    fx->replay->pending = 1;
  }
  if (fx->captureArmed) {
    fx->captureArmed = 0;
    if (fx->mode == 1) fx->renderRequested = 1;
  }
}

bool fx_enh_after_step(SuperFx* fx) {
  SuperFxReplay* rp = fx->replay;
  if (rp && rp->pending) {
    rp->pending = 0;
    SuperFx* image = reinterpret_cast<SuperFx*>(rp->image);
    // An image whose G bit is already clear counts as stopped without running. If the guard runs
    // out, the finish callback gets null.
    const bool stopped = !(image->sfr & kFxG) || fx_run_until_stop(image, kReplayGuard);
    if (rp->finish) rp->finish(rp->user, stopped ? image : nullptr);
  }
  if (fx->renderRequested) {
    fx->renderRequested = 0;
    // After a latch the back pair holds an older frame, which must not show through the new one.
    if (fx->backColour) std::memset(fx->backColour, 0, kSuperFxWideBufferSize);
    if (fx->backMask) std::memset(fx->backMask, 0, kSuperFxWideBufferSize);
    fx->frameRendered = uint8_t(rerender(fx));
    return fx->owed <= 5;
  }
  return false;
}

void fx_enh_plot(SuperFx* fx) {
  const uint16_t x = fx->r[1].value;
  const uint8_t y = uint8_t(fx->r[2].value);
  if (!fx_transparent(fx) && x < fx->wideWidth && y < fx->height && fx->backColour && fx->backMask) {
    uint8_t colour = fx->colr;
    // Dithering picks a nibble of COLR by checkerboard. Wide column x is game column x - extra, so
    // `extra` joins the parity: with extra 3, column 4 on row 0 is odd, like game column 1, and
    // takes the high nibble.
    if ((fx->por & 0x02) && (fx->scmr & 3) != 3)
      colour = ((x ^ y ^ fx->extra) & 1) ? colour >> 4 : colour & 0x0F;
    const size_t at = size_t(fx->wideWidth) * y + x;
    fx->backColour[at] = colour;
    fx->backMask[at] = colour ? 1 : 0;
  }
  // R1 advances even when the pixel was transparent or outside the frame, since the program counts
  // on it to step along the row.
  fx->r[1].value = uint16_t(fx->r[1].value + 1);
  fx->r[1].modified = 1;
}

// Reads back from the wide buffer, where the seed stands in for pixels not yet plotted. Outside
// the frame the result is 0 with Z set. S is always cleared because a colour fits in 8 bits.
void fx_enh_rpix(SuperFx* fx) {
  const uint16_t x = fx->r[1].value;
  const uint8_t y = uint8_t(fx->r[2].value);
  uint16_t v = 0;
  if (x < fx->wideWidth && y < fx->height && fx->backColour) v = fx->backColour[size_t(fx->wideWidth) * y + x];
  fx->r[fx->dreg].value = v;
  fx->r[fx->dreg].modified = 1;
  fx->sfr &= ~kFxS;
  fx->sfr = v ? uint16_t(fx->sfr & ~kFxZ) : uint16_t(fx->sfr | kFxZ);
}

void fx_enh_free(SuperFx* fx) {
  free_wide(fx);
  if (fx->replay) {
    std::free(fx->replay->ramCopy);
    std::free(fx->replay);
    fx->replay = nullptr;
  }
}

// A real change of mode drops the zero-word list and the ready frame, so the host must set the
// list after the mode. Buffers stay allocated.
void superfx_set_enhancement_mode(SuperFx* fx, uint32_t mode) {
  if (!fx) return;
  if (mode >= 3) mode = 0;
  if (mode == fx->mode) return;
  fx->mode = mode;
  if (fx->replay) fx->replay->valid = 0;
  fx->zeroWordCount = 0;
  fx->wideWidth = 0;
  fx->frameReady = 0;
}

uint32_t superfx_get_enhancement_mode(const SuperFx* fx) { return fx ? fx->mode : 0; }

uint8_t superfx_set_widescreen(SuperFx* fx, uint16_t extra, uint8_t capturePbr, uint16_t captureR15,
                               uint16_t varA, uint16_t varB, uint8_t height) {
  if (!fx) return height;
  if (fx->mode != 1) {
    fx->extra = 0;
    return 0;
  }
  height = std::min<uint8_t>(height, kSuperFxWideMaxHeight);
  extra = std::min(extra, kMaxExtra);
  auto store = [&] {
    fx->extra = extra;
    fx->capturePbr = capturePbr;
    fx->captureR15 = captureR15;
    fx->varA = varA;
    fx->varB = varB;
    fx->height = height;
  };
  if (extra == 0) {
    fx->frameRendered = fx->captureArmed = fx->renderRequested = fx->plotCapture = fx->frameReady = 0;
    store();
    return height;
  }
  // Must compare before store() overwrites the old value. Frames drawn with another margin are
  // withdrawn.
  if (extra != fx->extra) fx->frameReady = fx->frameRendered = 0;
  store();
  // One pointer can answer for all six buffers because a partial allocation is freed as a whole
  // below.
  if (fx->backColour) return height;
  fx->backColour = static_cast<uint8_t*>(std::calloc(kSuperFxWideBufferSize, 1));
  fx->backMask = static_cast<uint8_t*>(std::calloc(kSuperFxWideBufferSize, 1));
  fx->frontColour = static_cast<uint8_t*>(std::calloc(kSuperFxWideBufferSize, 1));
  fx->frontMask = static_cast<uint8_t*>(std::calloc(kSuperFxWideBufferSize, 1));
  fx->scratchBlock = static_cast<SuperFx*>(std::calloc(1, sizeof(SuperFx)));
  fx->scratchRam = static_cast<uint8_t*>(std::malloc(fx->ramSize ? fx->ramSize : 1));
  if (!wide_buffers_present(fx)) {
    free_wide(fx);
    // Zero extra keeps fx_enh_on_go from trying a capture without buffers.
    fx->extra = 0;
  }
  return 0;
}

void superfx_set_widescreen_replay_zero_words(SuperFx* fx, const uint16_t* offsets, uint32_t count) {
  if (!fx) return;
  if (fx->mode == 1 && offsets) {
    fx->zeroWordCount = uint8_t(std::min<uint32_t>(count, 8));
    std::memcpy(fx->zeroWords, offsets, fx->zeroWordCount * sizeof(uint16_t));
  } else {
    fx->zeroWordCount = 0;
  }
}

// The pointers stay owned by the chip. The next latch makes these buffers the back pair, and the
// following render clears them, so a host must use or copy the frame before then.
uint8_t superfx_get_widescreen_frame(SuperFx* fx, const uint8_t** colour, const uint8_t** mask,
                                     uint16_t* width, uint8_t* height) {
  if (!fx || fx->mode != 1 || !fx->frameReady || !fx->frontColour || !fx->frontMask) return 0;
  if (colour) *colour = fx->frontColour;
  if (mask) *mask = fx->frontMask;
  if (width) *width = fx->wideWidth;
  if (height) *height = fx->height;
  return fx->frameReady;
}

// Swapping keeps the shown frame untouched while the next is drawn. A second call without a new
// render does nothing.
void superfx_latch_widescreen_frame(SuperFx* fx) {
  if (!fx || fx->mode != 1 || !fx->frameRendered) return;
  std::swap(fx->backColour, fx->frontColour);
  std::swap(fx->backMask, fx->frontMask);
  fx->frameReady = 1;
  fx->frameRendered = 0;
}

int superfx_set_presentation_replay(SuperFx* fx, uint8_t startPbr, uint16_t startR15,
                                    SuperFxReplayStart start, SuperFxReplayFinish finish, void* user) {
  if (!fx || fx->mode != 2) return 0;
  if (!fx->replay) {
    auto* rp = static_cast<SuperFxReplay*>(std::calloc(1, sizeof(SuperFxReplay)));
    uint8_t* copy = static_cast<uint8_t*>(std::calloc(fx->ramSize ? fx->ramSize : 1, 1));
    if (!rp || !copy) {
      std::free(rp);
      std::free(copy);
      return 0;
    }
    rp->ramCopy = copy;
    fx->replay = rp;
  }
  SuperFxReplay* rp = fx->replay;
  // Any changed setting disarms a capture taken under the old ones; repeating the same settings
  // keeps it.
  if (rp->startPbr != startPbr || rp->startR15 != startR15 || rp->start != start || rp->finish != finish ||
      rp->user != user)
    rp->valid = 0;
  rp->startPbr = startPbr;
  rp->startR15 = startR15;
  rp->start = start;
  rp->finish = finish;
  rp->user = user;
  return 1;
}

// No RAM is copied here: the caller must fill `ramBuffer` with at least ramSize bytes beforehand.
// The program runs on `out` and that buffer, which is why neither may alias the live chip or each
// other.
int superfx_replay_snapshot(SuperFx* fx, uint8_t* ramBuffer, SuperFx* out) {
  if (!fx || fx->mode != 2 || !ramBuffer || !out || out == fx || ramBuffer == fx->ram) return 0;
  if (reinterpret_cast<uint8_t*>(out) == ramBuffer) return 0;
  std::memcpy(out, fx, sizeof(SuperFx));
  detach_copy(out);
  out->ram = ramBuffer;
  return fx_run_until_stop(out, kReplayGuard) ? 1 : 0;
}
