// Where a test ends the process dead, as SIGKILL or a power cut would, between two writes that
// must survive being cut apart: IRDLOAD_TEST_KILL_AT=<point> in the environment names the point.
// Without it, nothing happens.
#pragma once

namespace irdload::unit {

/// Ends the process at once, with no clean-up of any kind, when the environment names `point`.
void CrashPoint(const char* point);

}  // namespace irdload::unit
