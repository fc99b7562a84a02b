#include "unit/AdapterInfo.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "serial/PortName.h"

namespace irdload::unit {
namespace {

// What the port list knows of the adapter: its USB descriptors and driver.
void TakeDetails(const PortInfo& info, AdapterRecord& a) {
  a.vendorId = info.usbVendorId;
  a.productId = info.usbProductId;
  a.serial = info.serialNumber;
  a.manufacturer = info.manufacturer;
  a.product = info.product;
  a.driver = info.driver;
}

#ifndef _WIN32

namespace fs = std::filesystem;

fs::path Resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? fs::path() : r;
}

// The first link in `folder` that leads to `device` (sorted, so the choice is stable).
std::string LinkTo(const fs::path& folder, const fs::path& device) {
  std::error_code ec;
  std::vector<fs::path> links;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    links.push_back(it->path());
  }
  std::sort(links.begin(), links.end());
  for (const fs::path& link : links) {
    if (Resolved(link) == device) return link.string();
  }
  return {};
}

bool IsIn(const fs::path& path, const fs::path& folder) {
  return path.parent_path() == folder;
}

#endif

}  // namespace

#ifdef _WIN32
// Windows names a port COMn, with no path to resolve (a path's rules would make \\.\COM5 a
// file on the current drive); SetupAPI's details are the port list's, by that name.
AdapterRecord DescribeAdapter(const std::string& portPath, const InventoryRoots& roots) {
  AdapterRecord a;
  std::string name = portPath.rfind("\\\\.\\", 0) == 0 ? portPath.substr(4) : portPath;
  if (const std::optional<int> n = ClassicPortNumber(name)) name = "COM" + std::to_string(*n);
  a.device = name;
  for (const PortInfo& info : ListSerialPorts(roots)) {
    if (info.device != name) continue;
    TakeDetails(info, a);
    break;
  }
  return a;
}
#else
AdapterRecord DescribeAdapter(const std::string& portPath, const InventoryRoots& roots) {
  AdapterRecord a;
  const fs::path device = Resolved(portPath);
  a.device = device.string();
  if (device.empty()) return a;
  const fs::path byPath = roots.dev / "serial" / "by-path";
  const fs::path byId = roots.dev / "serial" / "by-id";
  a.byPath = IsIn(portPath, byPath) ? portPath : LinkTo(byPath, device);
  a.byId = IsIn(portPath, byId) ? portPath : LinkTo(byId, device);
  for (const PortInfo& info : ListSerialPorts(roots)) {
    if (Resolved(info.device) != device) continue;
    TakeDetails(info, a);
    break;
  }
  return a;
}
#endif

}  // namespace irdload::unit
