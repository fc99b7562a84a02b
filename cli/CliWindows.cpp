// The Windows build has the commands every build has, send --simulate on the in-memory line, the
// station (its virtual IRDs in memory too) and Windows' own doctor; the pseudo-terminal's virtual
// IRDs and the floor stand on Linux. Whoever asks for one of them hears so, instead of only that
// the word is unknown.
#include <cstring>

#include "cli/Doctor.h"
#include "cli/MemoryReceiver.h"
#include "cli/PlatformCommands.h"
#include "cli/StationCommand.h"

namespace irdload::cli {

// Fewer members than the Linux build: no virtual-ird farm, fleet or fault options.
struct PlatformCommands::State {
  bool simulate = false;
  std::unique_ptr<StationCommand> station;
  DoctorOptions doctor;
  CLI::App* doctorCmd = nullptr;
};

PlatformCommands::PlatformCommands() : state_(std::make_unique<State>()) {}
PlatformCommands::~PlatformCommands() = default;

std::string PlatformCommands::PortHelp() {
  return "Serial port: COM1, COM2, ... (COM10 and above too); irdload-cli ports lists them";
}

std::string PlatformCommands::ExitCodes() {
  return "Exit codes: 0 success; 1 internal failure; 2 usage error, or an upgrade file that cannot "
         "be sent or that the catalogue refuses; 3 the serial port cannot be opened; 4 the IRD "
         "reported failure (or the "
         "transfer had to be ended); 5 no response from the IRD; 6 --simulate found the image "
         "differs; 7 loaded, suspect (see --max-risk); 130 stopped by Ctrl-C.";
}

// The only send option this build adds; --baud and --simulate-fault are absent, so Unavailable
// explains them.
void PlatformCommands::AddSendOptions(CLI::App& send) {
  send.add_flag("--simulate", state_->simulate,
                "Send to the built-in virtual IRD (in this program, at 115200 baud) instead of a "
                "port, then check it received the image byte for byte");
}

void PlatformCommands::AddCommands(CLI::App& app) {
  State& s = *state_;
  s.station = std::make_unique<StationCommand>(app);
  s.doctorCmd = app.add_subcommand(
      "doctor",
      "Check this machine for what stops a download, each problem with what fixes it (exit 0 "
      "all pass, 1 warnings, 2 failures)");
  s.doctorCmd->add_option("port", s.doctor.port, "A COM port; every port found when left out");
  s.doctorCmd->add_flag("--json", s.doctor.json, "Write one JSON object for scripts");
}

void PlatformCommands::PrepareSend(SendOptions& send) {
  if (!state_->simulate) return;
  // Always an in-memory receiver at 115200 baud; the stream and exit code arguments go unused.
  send.ownReceiver = [](std::ostream&, int&) { return StartMemoryReceiver(115200); };
}

// Only the station and doctor are this build's own commands; anything else falls back to RunCli.
std::optional<int> PlatformCommands::Run(std::ostream& out, std::ostream& err) {
  if (state_->station->chosen()) return state_->station->Run(out, err);
  if (*state_->doctorCmd) return RunDoctor(state_->doctor, {}, out);
  return std::nullopt;
}

// Called only after a parse error, so a word absent from this build is reported as Linux-only
// instead of as unknown.
std::string PlatformCommands::Unavailable(int argc, const char* const* argv) {
  static constexpr const char* kLinuxOnly[] = {
      "--simulate-fault", "--baud", "virtual-ird", "doctor", "fleet", "--http", "--mqtt"};
  // The first matching argument, in command-line order, decides the message.
  for (int i = 1; i < argc; ++i) {
    for (const char* word : kLinuxOnly) {
      if (std::strcmp(argv[i], word) == 0) {
        return std::string(word) +
               " is in the Linux build only: the virtual IRD's faults on send and the floor "
               "(dashboard, MQTT, fleet) stand on what Linux has (pseudo-terminals, libraries "
               "Debian builds for Linux only).";
      }
    }
  }
  // No Linux-only word found: RunCli adds only the usage hint.
  return {};
}

}  // namespace irdload::cli
