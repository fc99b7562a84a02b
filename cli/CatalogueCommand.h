// irdload-cli catalogue keys | sign | check: quality's side of the catalogue of approved images.
// The command declares its options and runs itself, as the station's does.
#pragma once

#include <CLI/CLI.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "engine/Image.h"

namespace irdload::cli {

class CatalogueCommand {
 public:
  /// Adds `catalogue` and its three commands to `app`.
  explicit CatalogueCommand(CLI::App& app);
  /// True when the command line chose it.
  bool chosen() const { return static_cast<bool>(*command_); }
  int Run(std::ostream& out, std::ostream& err) const;

 private:
  CLI::App* command_;
  CLI::App* keys_;
  CLI::App* sign_;
  CLI::App* check_;
  std::string privatePath_, publicPath_;
  std::string keyPath_, cataloguePath_;
};

/// For inspect --catalogue: after the files' own lines (`seen`, every one loads), what the signed
/// catalogue says of them. EXIT_OK when an entry approves exactly these files; EXIT_REFUSED, with
/// why, when the catalogue is refused, withdraws them or has no entry for them.
int InspectInCatalogue(const InspectOptions& options, const std::vector<ImageCheck>& seen,
                       std::ostream& out, std::ostream& err);

}  // namespace irdload::cli
