/*
 * Kills the process outright when IRDLOAD_TEST_KILL_AT equals `point`, so a test can cut a run
 * between two writes; otherwise returns at once.
 */
#include "unit/CrashPoint.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace irdload::unit {

void CrashPoint(const char* point) {
  const char* asked = std::getenv("IRDLOAD_TEST_KILL_AT");
  if (!asked || std::strcmp(asked, point) != 0) return;
#ifdef _WIN32
  ::TerminateProcess(::GetCurrentProcess(), 137);
#else
  ::kill(::getpid(), SIGKILL);
#endif
  // Reached only if the kill above did not end the process; _Exit skips atexit handlers and stream
  // flushing.
  std::_Exit(137);
}

}  // namespace irdload::unit
