// Which of the files that carry battery RAM (the battery save, the autosave) was written last. Each
// write leaves "<file>.order" beside its file: a number one past every record it knows, the digest
// of the battery RAM the file holds, and the token of the numbering (one per folder of saves). File
// times cannot tell: two writes fall in one second, or the clock is moved. A record speaks for its
// file only when it reads whole and its digest is that of the battery RAM found in the file; two
// records compare only where they carry the same token (a save brought from another folder with its
// record counts in another numbering).
// Numbers alone do not show that one play went on from another: two copies of one folder, played
// apart, count on in one numbering. So each record also names the autosave write its play went on
// from (the play's line), and the autosave's record the battery save its own quit wrote right after
// it; only these show that a battery save followed an autosave, or an autosave a battery save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct RtlSaveOrder {
  uint64_t sequence = 0;
  std::string digest;  // SHA-256 of the battery RAM, hex
  // For the autosave: the digest of the battery save on disk when it was written ("" when there was
  // none).
  std::string battery_on_disk;
  // The numbering's token, 16 hex digits; "" in records of earlier versions.
  std::string numbering;
  // False in records of earlier versions, which carry neither field below.
  bool lineage = false;
  // The autosave write whose play this battery RAM went on from (number and digest); 0 and "" for
  // none known.
  uint64_t line_sequence = 0;
  std::string line_digest;
  // For the autosave: the number of the battery save that the same quit or restart wrote right after
  // it; 0 when none was written.
  uint64_t then_saved = 0;
};

std::string RtlSaveOrderDigest(const uint8_t* battery, size_t size);
// False when the record is missing or does not read whole: the numbers must be plain decimal digits
// that fit in 64 bits, the digests 64 hex digits.
bool RtlSaveOrderRead(const char* file, RtlSaveOrder* out);
// The record's text as it is on disk ("" when there is none), whole or not.
std::string RtlSaveOrderText(const char* file);
// The record text this process last wrote beside `file` ("" where it removed it); false when it wrote
// none.
bool RtlSaveOrderWritten(const char* file, std::string* text);
// Files besides the battery save and its backup whose records share the numbering (the autosave).
void RtlSaveOrderTrack(const char* file);
// The record follows its file through a rename; a file moved without one leaves none at its new name.
void RtlSaveOrderMove(const char* from, const char* to);
// A copy of `from`'s record beside `to` (a kept copy of a file); false when there is none or it
// cannot be written.
bool RtlSaveOrderCopy(const char* from, const char* to);

// The line of the play in this process: the autosave write it went on from. Set by a start (from the
// played battery save's record, or the autosave it resumed) and by every autosave write.
void RtlSaveOrderSetLine(uint64_t sequence, const std::string& digest);
void RtlSaveOrderClearLine();
// The line a played battery save's record names (none for an earlier version's record).
void RtlSaveOrderFollow(const RtlSaveOrder& played);

// A record is taken before its file is written (the number and the battery save on disk then) and
// written only once the file is in place, so that it never takes the room the file needs. `Finish`
// puts it beside the file, or removes the old record where the new one cannot be written (or the
// numbering is spent), so that a stale record never speaks for the new file.
struct RtlSaveOrderPending {
  std::string file;
  bool numbered = false;  // false when no number is left
  bool autosave = false;
  RtlSaveOrder order;
};
// `note_battery_save` marks the autosave: it records the battery save on disk beside the number.
RtlSaveOrderPending RtlSaveOrderPrepare(const char* file, const uint8_t* battery, size_t size,
                                        bool note_battery_save = false);
// False when the file was written but its record could not be (or, while held, always true).
bool RtlSaveOrderFinish(const RtlSaveOrderPending& pending, bool file_written);

// A quit or restart writes every save before any record, so that no record takes a save's room:
// records finished while held are written by `Release`, which also notes in the autosave's record the
// battery save written after it. False when a record could not be written.
void RtlSaveOrderHold();
bool RtlSaveOrderRelease();
