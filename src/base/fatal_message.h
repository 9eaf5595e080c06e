#pragma once

namespace base::internal {

// The text of the last fatal log message, with its prefix and one line break; empty before one.
// Written without a lock while the process ends.
const char* LastFatalMessage();

}  // namespace base::internal
