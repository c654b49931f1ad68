// Which of the files that carry battery RAM (the battery save, the autosave) was written last. Each
// write leaves "<file>.order" beside its file: a number one past every record it knows, the digest
// of the battery RAM the file holds, and the token of the numbering (one per folder of saves). File
// times cannot tell: two writes fall in one second, or the clock is moved. A record speaks for its
// file only when it reads whole and its digest is that of the battery RAM found in the file; two
// records compare only where they carry the same token (a save brought from another folder with its
// record counts in another numbering).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct RtlSaveOrder {
  uint64_t sequence = 0;
  std::string digest;  // SHA-256 of the battery RAM, hex
  // For the autosave: the digest of the battery save on disk when it was written ("" when there was
  // none). Kept for the records' readers of earlier versions.
  std::string battery_on_disk;
  // The numbering's token, 16 hex digits; "" in records of earlier versions.
  std::string numbering;
};

std::string RtlSaveOrderDigest(const uint8_t* battery, size_t size);
// False when the record is missing or does not read whole: the number must be plain decimal digits
// that fit in 64 bits, the digests 64 hex digits.
bool RtlSaveOrderRead(const char* file, RtlSaveOrder* out);
// Files besides the battery save and its backup whose records share the numbering (the autosave).
void RtlSaveOrderTrack(const char* file);
// The record follows its file through a rename; a file moved without one leaves none at its new name.
void RtlSaveOrderMove(const char* from, const char* to);

// A record is taken before its file is written (the number and the battery save on disk then) and
// written only once the file is in place, so that it never takes the room the file needs. `Finish`
// puts it beside the file, or removes the old record where the new one cannot be written (or the
// numbering is spent), so that a stale record never speaks for the new file.
struct RtlSaveOrderPending {
  std::string file;
  std::string line;  // "" when no number is left
};
// `note_battery_save` records the battery save on disk beside the number (for the autosave).
RtlSaveOrderPending RtlSaveOrderPrepare(const char* file, const uint8_t* battery, size_t size,
                                        bool note_battery_save = false);
// False when the file was written but its record could not be.
bool RtlSaveOrderFinish(const RtlSaveOrderPending& pending, bool file_written);
