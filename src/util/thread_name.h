// Names the calling thread, as debuggers and the system's process tools show
// it (at most 15 characters on Linux).
#pragma once

namespace zp::util {

void name_this_thread(const char* name);

}  // namespace zp::util
