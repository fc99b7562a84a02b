// What a port's name leads to on Windows: the COM name's device object, from the registry's
// SERIALCOMM map (every port a driver registered), or failing that from the system's DOS device
// names (a port a driver made without registering it, as wine's). Two names of one port (COM5
// and \\.\COM5) lead to one device object, and so to one device.
#include <windows.h>

#include <functional>
#include <map>

#include "ports/PortInventory.h"
#include "serial/PortName.h"
#include "station/PortTarget.h"

namespace irdload::station {
namespace {

// "COM5" for "COM5", "com5", "COM5:" and "\\.\COM5"; the name as it stands otherwise.
std::string ComName(const std::string& path) {
  std::string name = path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path;
  if (const std::optional<int> n = ClassicPortNumber(name)) return "COM" + std::to_string(*n);
  return name;
}

std::string SerialCommObject(const std::string& com) {
  const std::map<std::string, std::string> ports = SerialCommMap();
  for (const auto& [name, object] : ports) {
    if (_stricmp(name.c_str(), com.c_str()) == 0) return object;
  }
  return {};
}

std::string DosDeviceTarget(const std::string& com) {
  char target[1024] = {};
  if (::QueryDosDeviceA(com.c_str(), target, sizeof target - 1) == 0) return {};
  return target;  // the first of the list: what the name leads to now
}

}  // namespace

PortTarget LookAt(const std::string& path) {
  PortTarget t;
  const std::string com = ComName(path);
  if (!ClassicPortNumber(com)) {
    t.kind = PortTarget::Kind::NotASerialPort;
    t.device = path;
    t.what = "no COM port";
    return t;
  }
  std::string object = SerialCommObject(com);
  if (object.empty()) object = DosDeviceTarget(com);
  if (object.empty()) return t;
  t.kind = PortTarget::Kind::SerialDevice;
  t.device = object;
  t.id = {std::hash<std::string>{}(object), 0};
  return t;
}

}  // namespace irdload::station
