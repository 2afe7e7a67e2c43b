// Recordings of the archive that no history entry names. A quit or crash
// between the archive write and the history save leaves one; retention and
// clearing only remove the recordings that entries name, so it would stay
// for ever.
#pragma once

#include "store/db.h"

namespace history {

// At a start that holds the data directory alone, before any dictation can
// run (a dictation writes its recording before its entry is saved, in this
// copy or any other): removes the regular files of the archive with the
// archive's own names ("<milliseconds>.opus") that no entry names, and logs
// each name. Nothing else is touched, an archive folder that is a link is not
// looked into, and when the history cannot be read nothing is removed.
void remove_unnamed_recordings(db::Database& database);

}  // namespace history
