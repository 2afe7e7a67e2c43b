// Recordings of the archive that no history entry names. A dictation's
// recording is written while it is transcribed, and its entry stored after:
// a kill, a crash or a power cut in between leaves one, and so does a quit
// that could not store the entry in time. The speech in it is the user's, so
// a start names each by an entry of its own, without a text, which the
// History tab's retry transcribes like any other.
#pragma once

#include "store/db.h"

namespace history {

// At a start that holds the data directory alone, before any dictation can
// run (a dictation writes its recording before its entry is stored, in this
// copy or any other): for the regular files of the archive with the
// archive's own names ("<milliseconds>.opus") that no entry names, adds one
// entry each, in one transaction: an empty text, the recording, and the
// time its name gives (when the recording was made). Logs each name. Nothing
// else is touched, an archive folder that is a link is not looked into, and
// when the history cannot be read or written nothing is added (and the
// recordings wait for the next start).
void name_unnamed_recordings(db::Database& database);

}  // namespace history
