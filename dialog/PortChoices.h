// The entries of the port list: the four classic COM names, the serial ports found on this
// machine, and the in-process virtual IRD; and the list as a dialog's host uses it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/Events.h"
#include "ports/PortInventory.h"

namespace irdload {

inline constexpr const char* kVirtualIrdLabel = "Virtual IRD";

struct PortChoice {
  enum class Kind { kClassicCom, kFoundPort, kVirtualIrd };
  Kind kind;
  /// What the list shows and a start opens: "COM1".."COM4", a found port's stable name (its
  /// /dev/serial/by-id link, else its by-path link, else its device node), or "Virtual IRD".
  std::string label;
  /// A found port's details for its tooltip: maker, product, serial, driver, latency timer.
  std::string details;
  /// What the inventory knows of the port, for a dialog that words the details itself.
  std::optional<PortInfo> info;
};

/// "COM1".."COM4" first (they keep their places whatever else is found), then every port
/// ListSerialPorts() finds under `roots`, in its order (less those COM1..COM4 already name), then
/// `extraPorts`, then "Virtual IRD" (when `virtualIrd`). A classic entry that the inventory
/// found too carries what it knows of it.
std::vector<PortChoice> ListPortChoices(const InventoryRoots& roots,
                                        const std::vector<std::string>& extraPorts = {},
                                        bool virtualIrd = true);

/// A dialog's port list, as its host (DialogHost) uses it.
class PortListView {
 public:
  virtual ~PortListView() = default;
  /// Any thread: the entry selected now; no selection gives a classic entry with no name.
  virtual PortChoice Selected() const = 0;
  /// A start could not open the selected port: the list says why until a start opens one.
  virtual void MarkOpenFailure(const PortOpenFailed& failed) = 0;
  virtual void ClearOpenFailure() = 0;
  virtual bool openFailed() const = 0;
};

}  // namespace irdload
