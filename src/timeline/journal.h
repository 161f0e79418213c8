// The journal of a performance: every event put into the list is also appended, as a line of
// the record file's own format, to "<record name>.journal" in the data tree. A helper thread
// writes it and forces it onto the disk at least every kJournalSyncMs, so a crash or a power
// cut loses at most that much of the set. A normal end saves the record file and removes the
// journal; a journal found at start is what an earlier run left when it did not end normally.
#pragma once
#include <cstdint>
#include <string>

namespace vx {

constexpr int kJournalSyncMs = 250;

// Starts the journal beside the record file `record_name` (a data name), replacing an old one.
// False (logged) when the file cannot be created or a journal left by an earlier run could not
// be recovered; the run then goes on without a journal.
bool journal_open(const char* record_name);
bool journal_active();
// Engine thread: appends one event. Waits only when the writer is a whole buffer behind.
void journal_append(int32_t time, const char* key, const char* value);
// Writes what is left, forces it to the disk and stops the writer; with `remove` the file is
// deleted (the record file holds everything it held).
void journal_close(bool remove);

// A journal left beside `record_name` becomes the next free numbered record file: its events
// in time order (equal times in the order they were recorded), then "EOF". Logs
// "> REPLAY < recovered %d events from %s" and returns the count, or -1 when there is no
// journal; the journal is removed once the record file is safely written. `saved_as` gets the
// name of the new record file.
int journal_recover(const char* record_name, std::string* saved_as = nullptr);

// "<record name>.journal"
std::string journal_name(const char* record_name);

}  // namespace vx
