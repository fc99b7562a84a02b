// irdload-cli station: a thin front end over the station library. One event loop: the
// station's wake-ups, the operator's lines (Enter, unit ids) and Ctrl-C (StationInputs); the
// table or the log (or JSON Lines) drawn from what the ports post.
#include "cli/StationCommand.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "cli/Console.h"
#include "cli/FaultText.h"
#include "cli/Os.h"
#include "cli/StationInputs.h"
#include "cli/StationView.h"
#include "cli/WholeNumber.h"
#include "engine/Link.h"
#include "engine/Sha256.h"
#ifndef _WIN32
#include "floor/Dashboard.h"
#include "floor/MqttPublisher.h"
#endif
#include "irdload/BuildInfo.h"
#include "station/Station.h"
#include "station/StationCatalogue.h"
#include "station/VirtualSockets.h"
#include "unit/Json.h"
#include "unit/JsonEvents.h"

namespace irdload::cli {
namespace {

using namespace std::chrono_literals;

// Fails the build if the exit codes behind the station's summary stop matching the command line's
// own constants.
static_assert(EXIT_IRD_FAILED == 4 && EXIT_NO_RESPONSE == 5 && EXIT_STOPPED == 130 &&
                  EXIT_SUSPECT == unit::kExitSuspect,
              "the station's unit exit codes are the command line's");

// The redraw and event tick: the table at most 10 times a second.
constexpr auto kTick = 100ms;

// Turns the --next-unit text into a mode and, for quiet, a period. When it returns false, neither
// `mode` nor `quiet` has been written.
bool ParseNextUnit(const std::string& text, bool terminal, station::NextUnit& mode,
                   std::chrono::seconds& quiet) {
  // An empty text picks the default: Prompt when the caller says a terminal is present, Replug
  // otherwise. Translate passes false whenever there are virtual sockets.
  if (text.empty()) {
    mode = terminal ? station::NextUnit::Prompt : station::NextUnit::Replug;
  } else if (text == "prompt") {
    mode = station::NextUnit::Prompt;
  } else if (text == "replug") {
    mode = station::NextUnit::Replug;
  } else if (text.rfind("quiet:", 0) == 0) {
    // "quiet:30" parses "30" and gives Quiet with 30 s. "quiet:0", "quiet:86401" and any text
    // ParseCount rejects return false.
    std::uint32_t seconds = 0;
    if (!ParseCount(text.substr(6), seconds) || seconds == 0 || seconds > 86400) return false;
    mode = station::NextUnit::Quiet;
    quiet = std::chrono::seconds(seconds);
  } else {
    return false;
  }
  return true;
}

// What a virtual IRD stores of a file that loads: its header and payload.
std::optional<Sha256Digest> ImageDigest(const unit::CheckedFile& file) {
  // Reads exactly kHeaderSize plus payloadSize bytes from the start of the file and hashes them.
  // For example, a 1000-byte payload means kHeaderSize + 1000 bytes. A file that cannot be opened,
  // or is shorter than that, fails the read and gives nullopt.
  std::ifstream in(file.path, std::ios::binary);
  std::vector<std::uint8_t> bytes(kHeaderSize + file.seen.payloadSize);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
    return std::nullopt;
  return Sha256Of(bytes.data(), bytes.size());
}

// --virtual N: the sockets, their ports V1..VN and the faults of their first receivers.
bool AddVirtualSockets(const StationCliOptions& o, station::StationOptions& s, std::string* error) {
  station::VirtualSockets::Options v;
  v.count = o.virtualSockets;
  for (const std::string& text : o.virtualFaults) {
    const auto equals = text.find('=');
    const std::string label = text.substr(0, equals);
    // `count` means "no such label". The loop compares the label with each socket's label, so with
    // --virtual 4 a label of V9 stays at `count` and is refused below.
    std::size_t index = v.count;
    for (std::size_t i = 0; i < v.count; ++i) {
      if (station::VirtualSockets::Label(i) == label) index = i;
    }
    sim::Fault fault{};
    if (equals == std::string::npos || index == v.count ||
        !ParseFault(text.substr(equals + 1), fault)) {
      *error = "--virtual-fault takes LABEL=FAULT, LABEL one of the virtual ports V1 to V" +
               std::to_string(v.count) + " and FAULT as the virtual IRD's --fault, not \"" +
               Printable(text) + "\"";
      return false;
    }
    // Faults accumulate per socket: giving the same label twice gives that socket's first receiver
    // both faults, in order.
    v.faults[index].push_back(fault);
  }
  // The files' own refusal comes from the station's start; here only what a receiver holds.
  std::vector<unit::CheckedFile> checked;
  // Digests are gathered only when the files pass the check. A file whose bytes cannot be read is
  // skipped without a word, so `images` can hold fewer digests than there are files.
  if (!unit::CheckUnitFiles(o.files, checked)) {
    for (const unit::CheckedFile& f : checked) {
      if (const std::optional<Sha256Digest> digest = ImageDigest(f)) v.images.push_back(*digest);
    }
  }
  // Shared, so RunStation can later take notes from the same sockets, pull their receivers and
  // read their tally through `s.virtualSockets`.
  s.virtualSockets = std::make_shared<station::VirtualSockets>(std::move(v));
  // Virtual ports come after every --port, so they are labelled V1..VN in socket order.
  for (std::size_t i = 0; i < o.virtualSockets; ++i) {
    s.ports.push_back({station::VirtualSockets::Label(i), station::VirtualSockets::PortName(i)});
  }
  return true;
}

// The options as the library takes them; an error sentence when one is refused.
bool Translate(const StationCliOptions& o, bool terminal, station::StationOptions& s,
               std::string* error) {
  // Ports are parsed in the order given. The first bad one stops here, and ParsePortSpec's own
  // sentence is left in `*error`.
  for (const auto& text : o.ports) {
    const std::optional<station::PortSpec> spec = station::ParsePortSpec(text, error);
    if (!spec) return false;
    s.ports.push_back(*spec);
  }
  if (o.ports.empty() && o.virtualSockets == 0) {
    *error = "the station needs its ports: --port PATH once per port, or --virtual N";
    return false;
  }
  if (!o.virtualFaults.empty() && o.virtualSockets == 0) {
    *error = "--virtual-fault needs --virtual N";
    return false;
  }
  // Sockets are added before --next-unit is read, so the virtual ports sit in `s.ports` even when
  // the mode is then refused.
  if (o.virtualSockets > 0 && !AddVirtualSockets(o, s, error)) return false;
  // Virtual sockets swap their receivers themselves, as at a replug bench.
  if (!ParseNextUnit(o.nextUnit, terminal && o.virtualSockets == 0, s.nextUnit, s.quiet)) {
    *error =
        "--next-unit takes prompt, replug or quiet:SECONDS (SECONDS a whole number from 1 "
        "to 86400), not \"" +
        Printable(o.nextUnit) + "\"";
    return false;
  }
  s.files = o.files;
  s.units = o.units;
  s.retries = o.retries;
  s.askUnitId = o.askUnitId;
  s.reportDir = o.reportDir;
  s.traceDir = o.traceDir;
  s.connectTimeout = o.connectTimeout;
  s.replyWait = o.replyWait;
  s.maxRisk = o.maxRisk;
  s.roots = o.roots;
  s.toolVersion = std::string("irdload-cli ") + build::kVersion;
  if (!o.catalogue.empty()) {
    std::string why;
    // On success this fills `s.catalogue`, which the unit-id check below reads; the two steps must
    // stay in this order.
    if (!station::TakeSignedCatalogue(o.catalogue, o.catalogueKey, s, &why)) {
      *error = "the catalogue is refused: " + why;
      return false;
    }
    // Refused rather than asked for silently: a station nobody scans at would wait for ever.
    if (s.catalogue->asksForUnitIds() && !o.askUnitId) {
      *error = "the catalogue " + unit::JsonString(s.catalogue->name()) +
               " has images for certain units only: start the station with --ask-unit-id, so "
               "that each unit's id is scanned before it is loaded";
      return false;
    }
  }
  return true;
}

#ifndef _WIN32
// Names the station on its dashboard and MQTT topics by --name, or by the host's name when --name
// is empty.
std::string StationName(const StationCliOptions& o) {
  return o.name.empty() ? HostName() : o.name;
}
#endif

// The order decides ties. A halted station exits internal even after Ctrl-C, and any failure
// outranks suspects. For example, 3 loaded, 1 failed and 2 suspect gives EXIT_IRD_FAILED.
int StationExitCode(const station::StationSummary& s) {
  if (s.stopped && !s.halted) return EXIT_STOPPED;
  if (s.halted) return EXIT_INTERNAL;
  if (s.failed > 0) return EXIT_IRD_FAILED;
  return s.suspect > 0 ? EXIT_SUSPECT : EXIT_OK;
}

}  // namespace

// Registers the subcommand and its options. The lambdas and option bindings write into `options_`
// by reference when the command line is parsed.
StationCommand::StationCommand(CLI::App& app) {
  StationCliOptions& o = options_;
  command_ = app.add_subcommand("station",
                                "Load FILE [SECOND] into unit after unit on several ports at once");
  command_
      ->add_option("--port,-p", o.ports,
                   "A port: a device path, a /dev/serial/by-path or by-id link, COMn, or "
                   "LABEL=PATH (a label of letters, digits, '-', '_' and '.'); once per port")
      ->allow_extra_args(false);
  // The value reaches `o` only through the lambda, after WholeNumber has allowed 1 to 64.
  command_
      ->add_option_function<std::uint32_t>(
          "--virtual", [&o](std::uint32_t n) { o.virtualSockets = n; },
          "Also N sockets V1..VN with in-memory virtual IRDs, to try the station without "
          "hardware: each receiver that stored its upgrade is checked byte for byte and "
          "replaced by a fresh one, as at a replug bench")
      ->check(WholeNumber(1, 64));
  command_->add_option("--virtual-fault", o.virtualFaults,
                       "LABEL=FAULT: a fault of the first virtual IRD on socket LABEL, as the "
                       "virtual IRD's --fault takes it (HangUpAt@N cuts its line mid-unit, as a "
                       "pulled adapter)");
  command_
      ->add_option_function<std::uint32_t>(
          "--units", [&o](std::uint32_t units) { o.units = units; },
          "Units per port, loaded or failed (default: until Ctrl-C)")
      ->check(WholeNumber(1, kMaxUnits));
  command_
      ->add_option("--retries", o.retries,
                   "Whole-unit retries on the same IRD before the unit counts as failed")
      ->capture_default_str()
      ->check(WholeNumber(0, 100));
  command_->add_option("--next-unit", o.nextUnit,
                       "What arms a port's next unit: prompt (Enter, or the unit id; the "
                       "default when standard input is a terminal), replug (the adapter "
                       "vanished and came back; the default otherwise, and with --virtual) or "
                       "quiet:SECONDS (the IRD left connect requests unanswered that long)");
  command_->add_flag("--ask-unit-id", o.askUnitId,
                     "Read each unit's id from standard input (one line per unit, as a barcode "
                     "scanner types it) before loading it");
  // --catalogue and --catalogue-key each need the other, so giving either one alone is a parse
  // error.
  CLI::Option* catalogue = command_->add_option(
      "--catalogue", o.catalogue,
      "Load only what this signed catalogue approves, checked before each unit (a refused unit "
      "gets nothing, is recorded and counts as failed; the catalogue changed on disk refuses "
      "every unit until a restart); images for certain units only need --ask-unit-id");
  command_->add_option("--catalogue-key", o.catalogueKey, "The catalogue's public key")
      ->needs(catalogue);
  catalogue->needs("--catalogue-key");
  command_->add_flag("--json", o.json, "JSON Lines on standard output (see docs/json-events.md)");
  command_->add_option("--report", o.reportDir,
                       "One JSON record per unit in this folder, and a line per unit in its "
                       "units.csv");
  command_->add_option("--trace-dir", o.traceDir, "One wire trace per unit in this folder");
#ifndef _WIN32
  // The floor (dashboard, MQTT) stands on libraries that Debian builds for Linux only.
  command_->add_option("--name", o.name,
                       "The station's name on its dashboard (default: the host's)");
  command_->add_option("--http", o.http,
                       "Serve a live dashboard (read-only) on HOST:PORT, or PORT on 127.0.0.1");
  CLI::Option* mqtt = command_->add_option(
      "--mqtt", o.mqtt,
      "Publish events, records (with --report; they wait in REPORT.mqtt-outbox until the broker "
      "has them) and the station's state to the broker at mqtt://HOST[:PORT] or "
      "mqtts://HOST[:PORT]");
  command_->add_option("--mqtt-ca", o.mqttCa, "With mqtts://: the CA file that signs the broker")
      ->needs(mqtt);
  command_
      ->add_option("--mqtt-credentials", o.mqttCredentials,
                   "A file with the broker's user name on its first line and the password on "
                   "its second")
      ->needs(mqtt);
#endif
  // The default text "0" only sets what the help shows; the lambda runs only when the option is
  // given, and turns the value into seconds.
  command_
      ->add_option_function<int>(
          "--connect-timeout",
          [&o](int seconds) { o.connectTimeout = std::chrono::seconds(seconds); },
          "Count a unit as failed when its IRD has not asked for the header this many seconds "
          "after the first connect request (0: call until it answers)")
      ->default_str("0")
      ->check(WholeNumber(0, kMaxConnectTimeout));
  // Each pause is taken as 1 ms: the default of 50 gives a reply wait of 50 ms.
  command_
      ->add_option_function<int>(
          "--read-pauses", [&o](int pauses) { o.replyWait = std::chrono::milliseconds(pauses); },
          "As for send: how many 1 ms pauses a reply may take to start arriving")
      ->default_str("50")
      ->check(WholeNumber(10, 10000));
  AddMaxRiskOption(*command_, o.maxRisk);
  // One or two files are required; a third is a parse error.
  command_->add_option("files", o.files, "FILE [SECOND]")->required()->expected(1, 2);
}

int RunStation(const StationCliOptions& options, std::ostream& out, std::ostream& err) {
  // Under --json, standard output carries only JSON Lines, so the person's text and the table go
  // to the error stream.
  std::ostream& human = options.json ? err : out;
  station::StationOptions so;
  std::string error;
  // Before any thread starts, so that every thread leaves the signals to this loop.
  StationInputs inputs(options.handleSignals, options.inputFd);
  // Used for every refusal before the loop: the sentence goes to the error stream and, under
  // --json, also out as a Refused event with EXIT_REFUSED.
  const auto refuse = [&] {
    Complain(err, error);
    if (options.json) unit::JsonEventWriter(out, {}).Refused(EXIT_REFUSED, error, "");
    return EXIT_REFUSED;
  };
  if (!Translate(options, inputs.InputIsTerminal(), so, &error)) return refuse();
  station::Station st(so);
  // The table, the JSON lines and the dashboard are subscribers, each with its own queue.
  const std::shared_ptr<station::Subscription> shown = st.Subscribe();
  // The JSON subscription exists only with --json; `wakes` below lists every subscription there
  // is, so the wait returns for either one.
  const std::shared_ptr<station::Subscription> written = options.json ? st.Subscribe() : nullptr;
#ifndef _WIN32
  std::unique_ptr<floor::Dashboard> dashboard;
  if (!options.http.empty()) {
    dashboard = std::make_unique<floor::Dashboard>(
        st, floor::DashboardOptions{options.http, StationName(options), so.reportDir, {}});
    // The dashboard binds its address before the station starts, so a bad HOST:PORT refuses the
    // run before any unit begins.
    if (!dashboard->Listen(&error)) return refuse();
  }
  std::unique_ptr<floor::MqttPublisher> publisher;
  if (!options.mqtt.empty()) {
    const std::optional<floor::MqttSettings> broker =
        floor::ParseMqttSettings(options.mqtt, options.mqttCa, options.mqttCredentials, &error);
    if (!broker) return refuse();
    std::string report = so.reportDir;
    while (report.size() > 1 && report.back() == '/') report.pop_back();
    publisher = std::make_unique<floor::MqttPublisher>(
        st, floor::MqttPublisherOptions{*broker, StationName(options),
                                        report.empty() ? "" : report + ".mqtt-outbox", report});
    if (!publisher->Prepare(&error)) return refuse();
  }
#endif
  if (!st.Start(&error)) return refuse();
#ifndef _WIN32
  if (dashboard) {
    dashboard->Start();
    // std::endl flushes, so the URL shows before the first unit's output.
    human << "dashboard on " << dashboard->url() << std::endl;
  }
  if (publisher) publisher->Start();
#endif
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < st.portCount(); ++i) labels.push_back(st.port(i).label);
  unit::JsonEventWriter json(out, labels);
  // The redrawn table is used only when standard output is the real terminal and JSON is off;
  // otherwise the view writes a log.
  const bool table = !options.json && &out == &std::cout && StandardOutputIsTerminal();
  StationView view(human, labels, table, StandardOutputSize);
  std::vector<const station::Subscription*> wakes = {shown.get()};
  if (written) wakes.push_back(written.get());
  const auto give = [&st](std::string line) { st.Give(std::move(line)); };
  bool toldInputClosed = false;
  int interrupts = 0;
  // Set one tick in the past so the first pass draws at once.
  auto lastDraw = std::chrono::steady_clock::now() - kTick;
  for (bool last = false; !last;) {
    last = st.Finished();  // one more pass drains what the ports posted before they ended
    // On the last pass the wait is zero, so draining what the ports posted does not block.
    inputs.Wait(last ? std::chrono::milliseconds(0) : kTick, wakes, give);
    const bool redrawNow = inputs.TakeResize();
    if (const int n = inputs.TakeStops(); n > 0) {
      interrupts += n;
      // The first Ctrl-C only stops new units from starting; any later one stops them now. Two
      // presses seen in one wait give n = 2, so both calls run in the same pass.
      if (interrupts == n) {
        view.Note("stopping: running units finish, no new one starts; Ctrl-C again stops them now");
        st.StopStarting();
      }
      if (interrupts >= 2) st.StopNow();
    }
    std::uint64_t dropped = 0;
    for (const unit::PortEvent& e : shown->Take(&dropped)) view.Add(e);
    // `dropped` counts events that this subscription lost because they came faster than the loop
    // took them.
    if (dropped > 0)
      view.Note(std::to_string(dropped) + " events were not shown: too many at once");
    if (written) {
      for (const unit::PortEvent& e : written->Take(&dropped)) json.Write(e);
      // The JSON stream records its own losses as an event, not as a note.
      if (dropped > 0) json.Lost(dropped);
      json.Tick();
    }
#ifndef _WIN32
    if (publisher) {
      for (const std::string& note : publisher->TakeNotes()) view.Note(note);
    }
#endif
    if (so.virtualSockets) {
      for (const std::string& note : so.virtualSockets->TakeNotes()) view.Note(note);
    }
    // Said once, and only while some port is waiting for the operator.
    if (!inputs.inputOpen() && st.AnyoneAsking() && !toldInputClosed) {
      view.Note("standard input is closed: the ports waiting for the operator wait until Ctrl-C");
      toldInputClosed = true;
    }
    const auto now = std::chrono::steady_clock::now();
    // Draws when a tick has passed, on the last pass, or right after a resize, so redraws stay
    // near ten a second.
    if (now - lastDraw >= kTick || last || redrawNow) {
      view.Draw(st.Snapshot().ports);
      lastDraw = now;
    }
  }
#ifndef _WIN32
  if (publisher) {
    using namespace std::chrono_literals;
    // Waits up to 10 s for the broker to take the records still queued; `left` is how many remain.
    const std::size_t left = publisher->Drain(10s);
    for (const std::string& note : publisher->TakeNotes()) view.Note(note);
    if (left > 0) {
      view.Note("MQTT: " + std::to_string(left) +
                " records wait in the outbox; the next station run with --mqtt and this "
                "--report publishes them");
    }
    view.Draw(st.Snapshot().ports);
  }
#endif
  const station::StationSummary summary = st.Summary();
  // Taken before the virtual receivers' check, so a wrong image below overrides any code, a stop
  // included, with EXIT_VERIFY.
  int code = StationExitCode(summary);
  if (so.virtualSockets) {
    // The last receivers leave now, checked like the others.
    for (std::size_t i = 0; i < options.virtualSockets; ++i) so.virtualSockets->Pull(i);
    for (const std::string& note : so.virtualSockets->TakeNotes()) view.Note(note);
    view.Draw(st.Snapshot().ports);
    const station::VirtualSockets::Tally t = so.virtualSockets->tally();
    human << "virtual IRDs: " << t.stored << " hold the images byte for byte, " << t.wrong
          << " hold others, " << t.cut << " lines cut\n";
    if (t.wrong > 0) code = EXIT_VERIFY;
  }
  // For example: "5 units loaded, 1 failed, 2 loaded, suspect (stopped)". The suspect part appears
  // only when there are suspects.
  human << summary.ok << " units loaded, " << summary.failed << " failed"
        << (summary.suspect ? ", " + std::to_string(summary.suspect) + " loaded, suspect" : "")
        << (summary.stopped ? " (stopped)" : "") << '\n';
  if (options.json)
    json.Summary(summary.ok, summary.failed, summary.stopped, code, summary.suspect);
  return code;
}

}  // namespace irdload::cli
