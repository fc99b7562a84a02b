/*
 * RunCli builds one CLI11 application holding the send, inspect, catalogue, ports and make-sample
 * commands, plus whatever the platform's PlatformCommands adds, each binding its options into a
 * local options struct. It parses once, then runs the first chosen command in a fixed order, with
 * the platform's commands tried last through an optional result. Parse failures, help and version
 * are handled in one place, and standard output stays JSON-only when --json appears anywhere on
 * the line. Options kept as plain ints while parsing are turned into durations only after a
 * successful parse, just before send runs.
 */
#include <CLI/CLI.hpp>

#include "cli/CatalogueCommand.h"
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/PlatformCommands.h"
#include "cli/WholeNumber.h"
#include "irdload/BuildInfo.h"
#include "unit/JsonEvents.h"

namespace irdload::cli {

// Returns the process exit code; writing to the given streams instead of std::cout and std::cerr
// lets tests run it.
int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"irdload-cli: loads a firmware upgrade into an IRD over a serial line.",
               "irdload-cli"};
  // CLI11 reports --version by throwing CallForVersion, which the parse handler below answers.
  app.set_version_flag("--version", std::string("irdload-cli ") + build::kVersion);
  // Paths are paths: on Windows CLI11 would read "/port" or a Linux-style path as an option.
  // Set before the subcommands are made, which take it from here.
  app.allow_windows_style_options(false);
  // Exactly one subcommand: a command line with none, or with two, fails parsing and ends with
  // EXIT_REFUSED.
  app.require_subcommand(1);
  app.footer(PlatformCommands::ExitCodes());
  // Must exist before the send options and the commands below, which its AddSendOptions and
  // AddCommands register.
  PlatformCommands platform;

  SendOptions send;
  CLI::App* sendCmd =
      app.add_subcommand("send", "Send FILE (.uuc), or FILE (.u01) and SECOND (.u02), to the IRD");
  sendCmd->add_option("--port,-p", send.port, PlatformCommands::PortHelp())->capture_default_str();
  platform.AddSendOptions(*sendCmd);
  // Kept as an int for WholeNumber's check; the default of 50 becomes the 50 ms replyWait after
  // parsing.
  int readPauses = 50;
  sendCmd
      ->add_option("--read-pauses", readPauses,
                   "How many 1 ms pauses a reply may take to start arriving, from 10 to "
                   "10000 (a shorter wait fails healthy receivers, a longer one waits hours "
                   "on a silent line)")
      ->capture_default_str()
      ->check(WholeNumber(10, 10000));
  sendCmd->add_option("--trace", send.tracePath, "Record every byte on the wire to this file");
  // Seconds, from 0 to kMaxConnectTimeout (a day); 0 keeps calling until stopped.
  int connectTimeout = 0;
  sendCmd
      ->add_option("--connect-timeout", connectTimeout,
                   "Give up when the IRD has not asked for the header this many seconds after "
                   "the first connect request of a file (0: call until stopped)")
      ->capture_default_str()
      ->check(WholeNumber(0, kMaxConnectTimeout));
  sendCmd->add_flag("--json", send.json,
                    "JSON Lines on standard output (see docs/json-events.md); the person's text "
                    "goes to standard error");
  sendCmd->add_option(
      "--report", send.reportDir,
      "Write the unit's record (JSON) into this folder and a line in its units.csv");
  sendCmd->add_option("--unit-id", send.unitId, "The receiver's id, for its record");
  AddMaxRiskOption(*sendCmd, send.maxRisk);
  CLI::Option* sendCatalogue = sendCmd->add_option(
      "--catalogue", send.catalogue,
      "Send only what this signed catalogue approves for the unit (checked before a byte is "
      "sent; refused: exit 2, and the record says why); a catalogue with images for certain "
      "units only needs --unit-id");
  sendCmd->add_option("--catalogue-key", send.catalogueKey, "The catalogue's public key")
      ->needs(sendCatalogue);
  // With the needs() above, each of --catalogue and --catalogue-key needs the other, so giving
  // either alone is a parse error.
  sendCatalogue->needs("--catalogue-key");
  // One or two positional files: FILE, or FILE and SECOND; three fail parsing.
  sendCmd->add_option("files", send.files, "FILE [SECOND]")->required()->expected(1, 2);

  platform.AddCommands(app);

  InspectOptions inspect;
  CLI::App* inspectCmd = app.add_subcommand(
      "inspect", "Show an upgrade file's header (or a pair's) and whether it would load");
  CLI::Option* inspectCatalogue = inspectCmd->add_option(
      "--catalogue", inspect.catalogue,
      "Also say what this signed catalogue says of the file (exit 0 only when an entry "
      "approves it)");
  inspectCmd->add_option("--catalogue-key", inspect.catalogueKey, "The catalogue's public key")
      ->needs(inspectCatalogue);
  inspectCatalogue->needs("--catalogue-key");
  inspectCmd->add_option("files", inspect.files, "FILE [SECOND]")->required()->expected(1, 2);

  // The constructor adds the catalogue command and its own subcommands to app.
  const CatalogueCommand catalogueCmd(app);

  CLI::App* portsCmd = app.add_subcommand("ports", "List the serial ports on this machine");

  SampleOptions sample;
  CLI::App* sampleCmd =
      app.add_subcommand("make-sample", "Write a sample upgrade file (for trying the tool)");
  sampleCmd->add_option("--size", sample.size, "Payload bytes")->capture_default_str();
  sampleCmd->add_option("--type", sample.type, "single, first or second")->capture_default_str();
  sampleCmd->add_option("--seed", sample.seed, "Payload pattern seed")->capture_default_str();
  sampleCmd->add_option("path", sample.path, "Where to write it")->required();

  // Under --json standard output carries JSON only, even for a mistake in the options.
  bool json = false;
  // The raw arguments are scanned because parsing may fail before send.json is set; any argument
  // spelled exactly --json counts, whichever command it follows.
  for (int i = 1; i < argc; ++i) json = json || std::string(argv[i]) == "--json";
  // Help and version text go to err under --json so that out carries only JSON Lines.
  std::ostream& text = json ? err : out;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    text << app.help();
    return EXIT_OK;
  } catch (const CLI::CallForVersion&) {
    text << "irdload-cli " << build::kVersion << "\n";
    return EXIT_OK;
  } catch (const CLI::ParseError& e) {
    // Empty unless this build lacks a word on the command line; then its explanation comes before
    // the usage hint.
    const std::string unavailable = PlatformCommands::Unavailable(argc, argv);
    const std::string detail =
        (unavailable.empty() ? "" : unavailable + " ") + "Run with --help for usage.";
    Complain(err, e.what(), detail);
    // Under --json the same refusal is also written to out as a JSON event.
    if (json) unit::JsonEventWriter(out, {}).Refused(EXIT_REFUSED, e.what(), detail);
    return EXIT_REFUSED;
  }
  if (*sendCmd) {
    // Converted after parsing: --read-pauses 200 becomes replyWait of 200 ms.
    send.connectTimeout = std::chrono::seconds(connectTimeout);
    send.replyWait = std::chrono::milliseconds(readPauses);
    // Installs the built-in receiver when --simulate was given; otherwise leaves send unchanged.
    platform.PrepareSend(send);
    return RunSend(send, out, err);
  }
  if (*inspectCmd) return RunInspect(inspect, out, err);
  if (catalogueCmd.chosen()) return catalogueCmd.Run(out, err);
  if (*portsCmd) return RunPorts({}, out);
  if (*sampleCmd) return RunMakeSample(sample, out, err);
  // Empty when none of the platform's commands was chosen.
  if (const std::optional<int> code = platform.Run(out, err)) return *code;
  return EXIT_REFUSED;
}

}  // namespace irdload::cli
