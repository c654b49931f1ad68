// Which of the files that carry battery RAM (the battery save, the autosave) was written last. Each
// write leaves "<file>.order" beside its file: a number one past every record it knows, and the
// digest of the battery RAM the file holds. File times cannot tell: two writes fall in one second, or
// the clock is moved. A record whose digest is not that of the battery RAM found in its file says
// nothing about that file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct RtlSaveOrder {
  uint64_t sequence = 0;
  std::string digest;  // SHA-256 of the battery RAM, hex
  // For the autosave: the digest of the battery save on disk when it was written ("" when there was
  // none), which tells where the battery save has no record of its own (written by hand, or before
  // records were kept).
  std::string battery_on_disk;
};

std::string RtlSaveOrderDigest(const uint8_t* battery, size_t size);
// False when the record is missing or unreadable.
bool RtlSaveOrderRead(const char* file, RtlSaveOrder* out);
// Files besides the battery save and its backup whose records share the numbering (the autosave).
void RtlSaveOrderTrack(const char* file);
// The record follows its file through a rename; a file moved without one leaves none at its new name.
void RtlSaveOrderMove(const char* from, const char* to);

// A record is written to its temporary before its file, so that a file that lands has its record
// ready; `Finish` puts it in place once the file is, or removes the old record when the new one could
// not be written, so that a stale record never speaks for the new file.
struct RtlSaveOrderPending {
  std::string file;
  bool ready = false;
};
// `note_battery_save` records the battery save on disk beside the number (for the autosave).
RtlSaveOrderPending RtlSaveOrderPrepare(const char* file, const uint8_t* battery, size_t size,
                                        bool note_battery_save = false);
void RtlSaveOrderFinish(const RtlSaveOrderPending& pending, bool file_written);
