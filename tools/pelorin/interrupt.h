// Ctrl-C: ends a watch or an open-ended scan cleanly instead of killing the tool.
#pragma once

namespace pelorin::tool {

void CatchInterrupt();  // call before anything starts a thread
bool Interrupted();     // Ctrl-C was pressed since CatchInterrupt

}  // namespace pelorin::tool
