/*
 * Runs `doctor`'s checks on Linux: for each listed serial port, or for the one named, a fixed
 * series of per-port checks (a port line, access, holder, ModemManager, an FTDI latency check when
 * the port has a timer file, stable names), then one machine-wide brltty check appended last. Each
 * check returns a CheckResult with a status, a one-line summary and a shell command the operator
 * can run as the fix, and Pass results carry an empty fix. Everything is read through
 * InventoryRoots, so a test can point the checks at a fake tree. UdevRuleCommand builds the fix
 * that installs a udev rule from a template, and two of the checks offer it.
 */
#include "ports/PortChecks.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "ports/PortAccess.h"
#include "ports/PortDiagnostics.h"
#include "ports/SysFiles.h"
#include "serial/PortName.h"

namespace irdload {
namespace {

namespace fs = std::filesystem;

// The file that UdevRuleCommand's fix writes the filled-in template to, through sudo tee.
const char* const kRulesFile = "/etc/udev/rules.d/60-irdload.rules";

CheckResult Pass(const char* check, const std::string& port, std::string summary) {
  return {check, CheckStatus::Pass, port, std::move(summary), ""};
}

CheckResult Problem(CheckStatus status, const char* check, const std::string& port,
                    std::string summary, std::string fix) {
  return {check, status, port, std::move(summary), std::move(fix)};
}

// Puts `separator` between parts: {"a", "b"} with ", " gives "a, b", and no parts give "".
std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : separator) + part;
  return text;
}

bool IsUsb(const PortInfo& port) {
  return port.kind == "usb-serial" || port.kind == "usb-acm";
}

// Exactly four hex digits, as sysfs writes USB ids (e.g. "0403"); UdevRuleCommand requires this
// before it puts an id into its sed command.
bool IsHexId(const std::string& id) {
  return id.size() == 4 && id.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// COMn names a /dev/ttyS port; in a fake tree it is looked for under the tree's dev root.
std::string DevicePath(const std::string& portName, const InventoryRoots& roots) {
  return DevicePathForPortName(portName, roots.dev);
}

// The inventory's entry for `path` (a by-id link finds its node), or a bare one for a device the
// inventory does not list, such as a pseudo-terminal.
PortInfo DescribeNode(const std::string& path, const std::vector<PortInfo>& ports) {
  // A path that cannot be resolved leaves `ec` set, so no entry matches and the bare entry is
  // returned; an entry whose own device fails to resolve is skipped.
  std::error_code ec;
  const fs::path node = fs::canonical(path, ec);
  for (const PortInfo& port : ports) {
    std::error_code portEc;
    if (!ec && fs::canonical(port.device, portEc) == node && !portEc) return port;
  }
  PortInfo bare;
  bare.device = path;
  return bare;
}

CheckResult AccessCheck(const PortInfo& port, const CheckSetup& setup) {
  const auto who = CurrentIdentity(setup.roots);
  const auto node = OwnershipOf(port.device);
  // Either the user's identity or the node's owner could not be read, so this is only a warning,
  // with a command that shows both.
  if (!who || !node) {
    return Problem(CheckStatus::Warn, "access", port.device,
                   "cannot tell whether this user may open " + port.device,
                   "ls -lL " + port.device + " && id");
  }
  std::string group = GroupName(node->gid, setup.roots);
  // A gid without a group name is shown as its number.
  if (group.empty()) group = std::to_string(node->gid);
  if (MayAccess(*who, *node, true)) {
    return Pass(
        "access", port.device,
        who->uid == 0 ? "running as root" : "this user may open it (group '" + group + "')");
  }
  // The account is already a member but the running login's groups were set before that, so newgrp
  // is enough for this shell; otherwise the account itself must be added to the group.
  if (AccountInGroup(who->uid, node->gid, setup.roots)) {
    return Problem(CheckStatus::Fail, "access", port.device,
                   "this user is in the group '" + group +
                       "' but this login is not yet: log out and in again, or for this shell "
                       "only run the fix",
                   "newgrp " + group);
  }
  return Problem(CheckStatus::Fail, "access", port.device,
                 "this user may not open it: only the group '" + group +
                     "' may; log out and in again after the fix",
                 "sudo usermod -aG " + group + " $USER");
}

CheckResult HolderCheck(const PortInfo& port, const CheckSetup& setup) {
  const auto who = CurrentIdentity(setup.roots);
  std::vector<std::string> names, ownPids, otherPids;
  bool modemManager = false;
  // Each holder lands in one fix: ModemManager is stopped as a service, this user's own processes
  // are killed without sudo and anyone else's with sudo; this program's own handle (`self`) is not
  // counted.
  for (const PortHolder& holder : HoldersOf(port.device, setup.roots)) {
    if (holder.self) continue;
    names.push_back(holder.command + " (pid " + holder.pid + ")");
    if (holder.command == "ModemManager") {
      modemManager = true;
    } else if (who && who->uid == holder.uid) {
      ownPids.push_back(holder.pid);
    } else {
      otherPids.push_back(holder.pid);
    }
  }
  if (names.empty()) {
    // A non-root user may not see other users' processes, so the pass says it covers only the
    // visible ones.
    const bool root = who && who->uid == 0;
    return Pass("holder", port.device,
                std::string("no other program has it open") +
                    (root ? "" : " (of the processes this user can see)"));
  }
  std::vector<std::string> fixes;
  if (modemManager) fixes.push_back("sudo systemctl stop ModemManager");
  if (!ownPids.empty()) fixes.push_back("kill " + Join(ownPids, " "));
  if (!otherPids.empty()) fixes.push_back("sudo kill " + Join(otherPids, " "));
  // All fixes run as one line joined by &&, e.g. "sudo systemctl stop ModemManager && kill 1234".
  return Problem(CheckStatus::Fail, "holder", port.device,
                 "held open by " + Join(names, ", ") + ": close it first", Join(fixes, " && "));
}

// udev's database entry for the tty says whether a rule told ModemManager to keep off.
bool ModemManagerIgnores(const PortInfo& port, const InventoryRoots& roots) {
  // The tty's name (e.g. ttyUSB0) finds its sysfs dev file, which holds its major:minor numbers;
  // udev keeps a character device's database entry as c<major>:<minor> under run/udev/data.
  const std::string name = fs::path(port.device).filename().string();
  const std::string devNumbers =
      sysfiles::ReadSmallFile(roots.sys / "class" / "tty" / name / "dev");
  // No device numbers means no entry to look in, which counts as not ignored.
  if (devNumbers.empty()) return false;
  const std::string data =
      sysfiles::ReadSmallFile(roots.run / "udev" / "data" / ("c" + devNumbers), 1 << 16);
  for (const std::string& line : sysfiles::Split(data, '\n')) {
    // Either udev property, set to 1 by a rule, counts as keeping ModemManager off.
    if (line == "E:ID_MM_DEVICE_IGNORE=1" || line == "E:ID_MM_PORT_IGNORE=1") return true;
  }
  return false;
}

CheckResult ModemManagerCheck(const PortInfo& port, const CheckSetup& setup) {
  // A non-USB port, ModemManager not running, or a udev rule that keeps it off each pass in turn;
  // only when all three fail is it a warning.
  if (!IsUsb(port)) {
    return Pass("modemmanager", port.device, "not a USB port: ModemManager leaves it alone");
  }
  if (!ProcessRunning("ModemManager", setup.roots)) {
    return Pass("modemmanager", port.device, "ModemManager is not running");
  }
  if (ModemManagerIgnores(port, setup.roots)) {
    return Pass("modemmanager", port.device, "ModemManager runs but a udev rule keeps it off");
  }
  std::string fix = UdevRuleCommand(port, setup.udevRuleTemplate);
  // Without valid USB ids no rule can be made, so the fix disables the service instead.
  if (fix.empty()) fix = "sudo systemctl disable --now ModemManager";
  return Problem(CheckStatus::Warn, "modemmanager", port.device,
                 "ModemManager is running and may probe the adapter with modem commands when it "
                 "is plugged in",
                 fix);
}

std::optional<CheckResult> LatencyCheck(const PortInfo& port, const CheckSetup& setup) {
  if (port.latencyTimerPath.empty()) return std::nullopt;  // not an FTDI adapter
  // A timer at 1 ms or less passes; an unreadable value falls through and shows as "unreadable" in
  // the summary.
  if (port.latencyTimerMs && *port.latencyTimerMs <= 1) {
    return Pass("latency", port.device, "FTDI latency timer is 1 ms");
  }
  const std::string now =
      port.latencyTimerMs ? std::to_string(*port.latencyTimerMs) + " ms" : "unreadable";
  const auto who = CurrentIdentity(setup.roots);
  const auto timer = OwnershipOf(port.latencyTimerPath);
  // A timer file this user may write passes even when the value is high; only an unwritable one is
  // a warning, whose fix writes 1 with sudo.
  if (who && timer && MayAccess(*who, *timer, true)) {
    return Pass("latency", port.device,
                "FTDI latency timer is " + now + "; irdload sets 1 ms when it opens the port");
  }
  return Problem(CheckStatus::Warn, "latency", port.device,
                 "FTDI latency timer is " + now +
                     " and this user may not lower it, so each reply may wait that long "
                     "(the udev rule sets it for good)",
                 "echo 1 | sudo tee " + port.latencyTimerPath);
}

CheckResult NamesCheck(const PortInfo& port, const CheckSetup& setup) {
  if (!IsUsb(port)) return Pass("names", port.device, "a built-in port: its name does not change");
  // by-id links first, then by-path links; either kind gives a name that stays stable for --port.
  std::vector<std::string> names = port.byIdLinks;
  names.insert(names.end(), port.byPathLinks.begin(), port.byPathLinks.end());
  if (!names.empty()) {
    return Pass("names", port.device, "stable names for --port: " + Join(names, ", "));
  }
  std::string fix = UdevRuleCommand(port, setup.udevRuleTemplate);
  if (fix.empty()) fix = "sudo udevadm trigger --subsystem-match=tty";
  return Problem(CheckStatus::Warn, "names", port.device,
                 "no /dev/serial/by-id name: the number may change when the adapter is plugged "
                 "in again",
                 fix);
}

CheckResult BrlttyCheck(const CheckSetup& setup) {
  // USB serial adapters that have no tty; brltty counts as present when it runs or its config file
  // exists, so an installed but stopped brltty still explains them.
  const auto adapters = FindUsbSerialWithoutTty(setup.roots);
  const bool brltty = ProcessRunning("brltty", setup.roots) ||
                      sysfiles::EntryExists(setup.roots.etc / "brltty.conf");
  if (adapters.empty()) {
    return Pass(
        "brltty", "",
        brltty ? "brltty is installed but holds no USB serial adapter" : "brltty is not installed");
  }
  std::vector<std::string> names, modules;
  for (const auto& adapter : adapters) {
    names.push_back(DescribeAdapter(adapter));
    if (!adapter.driverModule.empty()) modules.push_back(adapter.driverModule);
  }
  // With brltty present it is blamed and its removal is the fix; without it the fix loads the
  // adapters' own driver modules when known, else usbserial.
  if (brltty) {
    return Problem(CheckStatus::Fail, "brltty", "",
                   "the USB serial adapter " + Join(names, ", ") +
                       " has no serial port: brltty (the braille display service) has claimed "
                       "it; unless a braille display is used, remove brltty and plug the "
                       "adapter in again",
                   "sudo apt-get remove brltty");
  }
  return Problem(
      CheckStatus::Warn, "brltty", "",
      "the USB serial adapter " + Join(names, ", ") +
          " has no serial port: its driver is not loaded or another program claimed "
          "it",
      modules.empty() ? "sudo modprobe usbserial" : "sudo modprobe " + Join(modules, " "));
}

void CheckPort(const PortInfo& port, const CheckSetup& setup, std::vector<CheckResult>& results) {
  const std::string described = DescribePort(port);
  results.push_back(
      Pass("port", port.device,
           described == port.device ? "a device node" : described.substr(port.device.size() + 2)));
  results.push_back(AccessCheck(port, setup));
  results.push_back(HolderCheck(port, setup));
  results.push_back(ModemManagerCheck(port, setup));
  // Present only for ports that have a latency timer file.
  if (auto latency = LatencyCheck(port, setup)) results.push_back(std::move(*latency));
  results.push_back(NamesCheck(port, setup));
}

}  // namespace

std::vector<CheckResult> RunPortChecks(const std::string& portName, const CheckSetup& setup) {
  std::vector<CheckResult> results;
  const auto ports = ListSerialPorts(setup.roots);
  // Run before the port checks so that its fix can serve a missing named port below; its result is
  // still appended last.
  CheckResult brltty = BrlttyCheck(setup);

  // No name: every listed port is checked, and an empty list is itself a failure.
  if (portName.empty()) {
    if (ports.empty()) {
      results.push_back(Problem(CheckStatus::Fail, "port", "",
                                "no serial port found: plug the adapter in, then run the fix",
                                "irdload-cli doctor"));
    }
    for (const PortInfo& port : ports) CheckPort(port, setup, results);
  } else {
    // A name that maps to no device path fails here, before any filesystem check.
    const std::string path = DevicePath(portName, setup.roots);
    if (path.empty()) {
      results.push_back(Problem(CheckStatus::Fail, "port", portName,
                                "\"" + portName + "\" names no serial port; the fix lists them",
                                "irdload-cli ports"));
    } else if (std::error_code ec; !fs::exists(path, ec)) {
      // An adapter that lost its tty is the likelier cause than one not plugged in.
      results.push_back(Problem(CheckStatus::Fail, "port", path,
                                ExplainOpenFailure(path, ENOENT, setup.roots),
                                brltty.fix.empty() ? "irdload-cli ports" : brltty.fix));
    } else {
      // An existing node that the inventory may not list, such as a by-id link or a
      // pseudo-terminal, is checked through DescribeNode.
      CheckPort(DescribeNode(path, ports), setup, results);
    }
  }
  results.push_back(std::move(brltty));
  return results;
}

std::string UdevRuleCommand(const PortInfo& port, const std::string& templatePath) {
  // Empty when either id is not four hex digits; ModemManagerCheck and NamesCheck then fall back
  // to a fix of their own.
  if (!IsHexId(port.usbVendorId) || !IsHexId(port.usbProductId)) return {};
  std::string sed =
      "sed -e 's/@VENDOR@/" + port.usbVendorId + "/' -e 's/@PRODUCT@/" + port.usbProductId + "/'";
  // A serial number that needs quoting is left out: the rule then matches by ids alone.
  const bool plainSerial =
      !port.serialNumber.empty() &&
      port.serialNumber.find_first_not_of(
          "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._-") == std::string::npos;
  // A plain serial fills its placeholder, otherwise the whole ATTRS{serial} clause is deleted from
  // the template; e.g. ids 0403 and 6001 with serial A1B2C3 give sed -e 's/@VENDOR@/0403/' -e
  // 's/@PRODUCT@/6001/' -e 's/@SERIAL@/A1B2C3/'.
  sed += plainSerial ? " -e 's/@SERIAL@/" + port.serialNumber + "/'"
                     : " -e 's/ ATTRS{serial}==\"@SERIAL@\",//'";
  // The filled template is written as root through tee, then udev reloads its rules and is
  // triggered for tty and usb-serial devices, so an adapter already plugged in gets the rule
  // without replugging.
  return sed + " " + templatePath + " | sudo tee " + kRulesFile +
         " >/dev/null && sudo udevadm control --reload && sudo udevadm trigger "
         "--subsystem-match=tty --subsystem-match=usb-serial";
}

}  // namespace irdload
