// `doctor` on Windows: what stops a download here. Each port is listed by a driver, opens (or
// another program has it open), and an FTDI adapter's latency timer is at 1 ms: its default of
// 16 ms holds every reply back, and a load then takes about a fifth longer. Linux's checks of
// udev, ModemManager and brltty have no Windows meaning.
#include <windows.h>

#include "ports/PortChecks.h"
#include "serial/PortName.h"
#include "serial/Win32Error.h"
#include "serial/Win32Text.h"

namespace irdload {
namespace {

// Builds every result here, passes included; a pass leaves `fix` empty.
CheckResult Problem(CheckStatus status, std::string check, std::string port, std::string summary,
                    std::string fix = {}) {
  return {std::move(check), status, std::move(port), std::move(summary), std::move(fix)};
}

// The maker, else the kind, then USB ids and serial in brackets: "FTDI (0403:6001, serial
// A1B2C3)"; the bracket closes only when there are ids, so a serial alone reads "FTDI, serial
// A1B2C3".
std::string Describe(const PortInfo& port) {
  std::string text = port.manufacturer.empty() ? port.kind : port.manufacturer;
  if (!port.usbVendorId.empty()) text += " (" + port.usbVendorId + ":" + port.usbProductId;
  if (!port.serialNumber.empty()) text += ", serial " + port.serialNumber;
  if (!port.usbVendorId.empty()) text += ")";
  return text;
}

// Opened as a download opens it (exclusively): Windows refuses a port another program holds.
CheckResult HolderCheck(const PortInfo& port) {
  const std::string device = DevicePathForPortName(port.device);
  // Share mode 0 asks for exclusive use, so the open fails while any other handle is open; a
  // handle that does open is closed at once.
  const HANDLE h = ::CreateFileW(WideFromUtf8(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return Problem(CheckStatus::Pass, "holder", port.device, "opens: no other program has it");
  }
  const DWORD code = ::GetLastError();
  // Windows reports a port already held with either code; any other code means the port itself did
  // not open, and it is reported with that error's text.
  if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
    return Problem(CheckStatus::Fail, "holder", port.device,
                   "another program has " + port.device + " open, so no download can",
                   "close the program that uses " + port.device +
                       " (a terminal, another loader, a modem or phone tool); Resource Monitor "
                       "(resmon), CPU, Associated Handles, searching for " +
                       port.device + " or its driver's device name, shows which one");
  }
  return Problem(CheckStatus::Fail, "holder", port.device,
                 port.device + " does not open: " + WindowsErrorText(code), "irdload-cli ports");
}

CheckResult LatencyCheck(const PortInfo& port) {
  // Dereferenced without a check: CheckPort calls this only when the inventory read a timer.
  const int ms = *port.latencyTimerMs;
  if (ms <= 1) {
    return Problem(CheckStatus::Pass, "latency", port.device,
                   "latency timer " + std::to_string(ms) + " ms");
  }
  // The fix sets the value under latencyTimerPath, the port's Device Parameters key, which the
  // inventory fills only when it read a timer.
  return Problem(
      CheckStatus::Warn, "latency", port.device,
      "latency timer " + std::to_string(ms) + " ms: the adapter holds each reply up to " +
          std::to_string(ms) + " ms, and a load takes up to a fifth longer than at 1 ms",
      "as an administrator: reg add \"" + port.latencyTimerPath +
          "\" /v LatencyTimer /t REG_DWORD /d 1 /f, then unplug the adapter and plug it in again "
          "(or Device Manager, the port's Properties, Port Settings, Advanced, Latency Timer 1)");
}

void CheckPort(const PortInfo& port, std::vector<CheckResult>& results) {
  results.push_back(Problem(CheckStatus::Pass, "port", port.device, Describe(port)));
  results.push_back(HolderCheck(port));
  // Only the port line, the exclusive open and, when a timer is known, the latency check.
  if (port.latencyTimerMs) results.push_back(LatencyCheck(port));
}

}  // namespace

std::vector<CheckResult> RunPortChecks(const std::string& portName, const CheckSetup& setup) {
  std::vector<CheckResult> results;
  const std::vector<PortInfo> ports = ListSerialPorts(setup.roots);
  if (portName.empty()) {
    if (ports.empty()) {
      results.push_back(Problem(CheckStatus::Fail, "port", "",
                                "no COM port found: plug the adapter in, then look again",
                                "irdload-cli doctor"));
    }
    for (const PortInfo& port : ports) CheckPort(port, results);
    return results;
  }
  std::string name = portName.rfind("\\\\.\\", 0) == 0 ? portName.substr(4) : portName;
  if (const std::optional<int> n = ClassicPortNumber(name)) name = "COM" + std::to_string(*n);
  // Only an exact match with a listed port is checked; otherwise the failure quotes the name as it
  // was given.
  for (const PortInfo& port : ports) {
    if (port.device == name) {
      CheckPort(port, results);
      return results;
    }
  }
  results.push_back(
      Problem(CheckStatus::Fail, "port", name,
              "\"" + portName + "\" is not a COM port Windows has; the fix lists them",
              "irdload-cli ports"));
  return results;
}

}  // namespace irdload
