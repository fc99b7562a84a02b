// Ports that come and go on Windows: the registry's SERIALCOMM key, where every serial driver
// lists its ports as they arrive and leave, wakes the watcher when it changes
// (RegNotifyChangeKeyValue); every path is also looked at again twice a second, since a port
// that no driver lists there (wine's, some virtual ports' drivers) changes no key. Message-only
// windows and device notifications need a thread that pumps messages, and tell no more.
#include <windows.h>

#include "station/HotPlugWatcher.h"
#include "station/PortTarget.h"

namespace irdload::station {
namespace {

constexpr DWORD kLookAgainMs = 500;

HotPlugWatcher::Identity Look(const std::string& path) {
  const PortTarget t = LookAt(path);
  if (t.kind == PortTarget::Kind::Absent) return {};
  return {true, t.id.device, t.id.inode, 0};
}

}  // namespace

HotPlugWatcher::~HotPlugWatcher() {
  Stop();
}

void HotPlugWatcher::Add(std::string path, Listener listener) {
  Entry e;
  e.path = std::move(path);
  e.listener = std::move(listener);
  entries_.push_back(std::move(e));
}

bool HotPlugWatcher::Start(std::string* error) {
  stopEvent_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stopEvent_) {
    *error = "CreateEvent failed (error " + std::to_string(::GetLastError()) + ")";
    return false;
  }
  for (Entry& e : entries_) {
    e.seen = Look(e.path);
    e.listener(e.seen.present, false);
  }
  if (entries_.empty()) return true;  // nothing to watch: every port is the station's own
  thread_ = std::jthread([this] { Run(); });
  return true;
}

void HotPlugWatcher::Stop() {
  if (thread_.joinable()) {
    ::SetEvent(stopEvent_);
    thread_.join();
  }
  if (stopEvent_) ::CloseHandle(stopEvent_);
  stopEvent_ = nullptr;
}

void HotPlugWatcher::Run() {
  HKEY key = nullptr;
  HANDLE changed = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const auto arm = [&] {
    if (!key && ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                                KEY_NOTIFY | KEY_READ, &key) != ERROR_SUCCESS) {
      key = nullptr;  // not there until the first port's driver makes it: looked at by time
    }
    if (key && changed &&
        ::RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_NAME,
                                  changed, TRUE) != ERROR_SUCCESS) {
      ::RegCloseKey(key);
      key = nullptr;
    }
  };
  arm();
  for (;;) {
    const HANDLE waits[2] = {stopEvent_, changed};
    const DWORD woke = ::WaitForMultipleObjects(changed ? 2 : 1, waits, FALSE, kLookAgainMs);
    if (woke == WAIT_OBJECT_0) break;
    if (woke == WAIT_OBJECT_0 + 1) arm();  // a notification is good for one change
    if (!key) arm();
    for (Entry& e : entries_) {
      const Identity now = Look(e.path);
      if (now == e.seen) continue;
      e.seen = now;
      e.listener(now.present, now.present);
    }
  }
  if (key) ::RegCloseKey(key);
  if (changed) ::CloseHandle(changed);
}

}  // namespace irdload::station
