#pragma once
// Timestamps along a command's way through the program, for finding where a reply's time goes: set
// QX_BRIDGE_TRACE to a file and every step below appends "<wall ms> <thread> <step> <detail>" to it. The wall
// clock (milliseconds since the epoch, to the microsecond) is the one a page reads as
// performance.timeOrigin + performance.now(), so the program's steps line up with the page's. Off (one
// branch) unless set.

#include <string_view>

namespace qx::shell {

void bridge_trace(std::string_view step, std::string_view detail = {});

}  // namespace qx::shell
