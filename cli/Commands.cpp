/*
 * Implements the inspect, ports and make-sample commands. Inspect runs each file through
 * InspectOne, which prints its header block and records an ImageCheck; RunInspect then checks a
 * pair's types against each other and asks the signed catalogue only when every file loads. The
 * exit code kept is the first one that is not EXIT_OK, so a file's refusal outranks the
 * catalogue's verdict. Ports prints the serial port inventory, and make-sample composes a
 * patterned image and writes it to a file.
 */
#include "cli/Commands.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "cli/CatalogueCommand.h"
#include "cli/Console.h"
#include "engine/Image.h"
#include "engine/ImageWriter.h"

namespace irdload::cli {
namespace {

const char* KindName(ImageKind kind) {
  switch (kind) {
    case IMAGE_SINGLE:
      return "single file";
    case IMAGE_FIRST:
      return "first file of a pair";
    case IMAGE_SECOND:
      return "second file of a pair";
    default:
      return "unknown type (kind unchanged)";
  }
}

}  // namespace

namespace {

// Today's inspect block for one file; its exit code. `firstOfPair` is the path of the first file
// when this is the second of a pair given together.
int InspectOne(const std::string& path, const std::string& firstOfPair, ImageCheck& seen,
               std::ostream& out, std::ostream& err) {
  ImageFile file;
  std::string why;
  // A file that cannot be opened prints only the complaint and leaves its ImageCheck untouched.
  if (!file.Open(path, &why)) {
    Complain(err, "Open Error!", why);
    return EXIT_REFUSED;
  }
  // A second file is judged as the engine would judge it: after its first file.
  const ImageKind before =
      !firstOfPair.empty() || ChosenExtension(path) == "u02" ? IMAGE_FIRST : IMAGE_NONE;
  seen = InspectImage(file, before);
  // Room for "0x", eight hex digits and the terminator.
  char type[16];
  std::snprintf(type, sizeof type, "0x%08X", seen.typeCode);
  char magic[16];
  std::snprintf(magic, sizeof magic, "0x%08X", ReadLe32(seen.header.data()));
  out << "file:          " << Printable(path) << '\n';
  // A file without a readable length that does not load skips these header lines.
  if (seen.fileLength > 0 || seen.loads()) {
    out << "file length:   " << seen.fileLength << " bytes\n"
        << "magic:         " << magic
        << (ReadLe32(seen.header.data()) == kImageMagic ? " (ok)" : "") << '\n'
        << "type code:     " << type << " (" << KindName(seen.kindAfterLoad) << ")\n"
        << "payload size:  " << seen.payloadSize << " bytes\n";
  }
  if (seen.loads()) {
    // lastPacketIndex is zero-based: an index of 63 prints 64 packets.
    out << "packets:       " << seen.lastPacketIndex + 1 << " of 1024 bytes\n"
        << "estimate:      "
        << FormatMinutesSeconds(EstimateSeconds(seen.payloadSize, seen.lastPacketIndex)) << '\n';
    // The second of a pair given together loads after the first.
    if (!firstOfPair.empty()) {
      out << "would load:    yes, after " << Printable(firstOfPair) << '\n';
      return EXIT_OK;
    }
    // A second file is sound but never loads alone: send refuses it without its first file.
    if (before == IMAGE_FIRST) {
      out << "would load:    only after its first file: irdload-cli send FIRST.u01 "
          << Printable(path) << '\n';
      return EXIT_REFUSED;
    }
    out << "would load:    yes\n";
    return EXIT_OK;
  }
  out << "would load:    no: " << seen.refusal << '\n';
  return EXIT_REFUSED;
}

}  // namespace

int RunInspect(const InspectOptions& options, std::ostream& out, std::ostream& err) {
  const std::vector<std::string>& files = options.files;
  std::vector<ImageCheck> seen(files.size());
  int code = EXIT_OK;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > 0) out << '\n';
    // Only the second file gets the first's path as firstOfPair.
    const int fileCode = InspectOne(files[i], i > 0 ? files[0] : std::string(), seen[i], out, err);
    // Keeps the first failure: OK then REFUSED gives REFUSED, and a later code never replaces it.
    if (code == EXIT_OK) code = fileCode;
  }
  // Pair types are compared only when both files load, so their type codes are meaningful.
  if (files.size() == 2 && seen[0].loads() && seen[1].loads()) {
    if (const std::optional<Refusal> refusal =
            CheckChoiceTypes(files[0], seen[0].typeCode, files[1], seen[1].typeCode)) {
      out << "\npair:          no: " << Printable(refusal->detail) << '\n';
      code = EXIT_REFUSED;
    }
  }
  // The catalogue names files by their bytes: one that cannot be read whole has no name there.
  const bool allRead =
      std::all_of(seen.begin(), seen.end(), [](const ImageCheck& c) { return c.loads(); });
  // No --catalogue: the file codes stand.
  if (options.catalogue.empty()) return code;
  if (!allRead) {
    out << "\ncatalogue:     not asked: every file must load first\n";
    return code;
  }
  const int catalogueCode = InspectInCatalogue(options, seen, out, err);
  // A file-level failure outranks the catalogue's answer; otherwise the catalogue decides.
  return code != EXIT_OK ? code : catalogueCode;
}

int RunPorts(const InventoryRoots& roots, std::ostream& out) {
  const auto ports = ListSerialPorts(roots);
  // Finding no ports is not an error: the message is printed and the exit is EXIT_OK.
  if (ports.empty()) {
    out << "No serial ports found.\n";
    return EXIT_OK;
  }
  for (const auto& p : ports) out << Printable(DescribePort(p)) << '\n';
  return EXIT_OK;
}

int RunMakeSample(const SampleOptions& options, std::ostream& out, std::ostream& err) {
  std::uint32_t type = kTypeSingle;
  if (options.type == "first")
    type = kTypeFirstOfPair;
  else if (options.type == "second")
    type = kTypeSecondOfPair;
  else if (options.type != "single") {
    Complain(err, "--type takes single, first or second");
    return EXIT_REFUSED;
  }
  // The image's size field is 32 bits, so a larger size_t is refused before composing.
  if (options.size > 0xFFFFFFFFull) {
    Complain(err, "--size must fit 32 bits");
    return EXIT_REFUSED;
  }
  const auto bytes = ComposeImage(type, PatternPayload(options.size, options.seed));
  // Binary mode keeps bytes unchanged; trunc replaces any existing file.
  std::ofstream file(options.path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  file.close();
  // Checked after close so that failed opens, writes and the final flush all reach this one check.
  if (!file) {
    Complain(err, "cannot write " + options.path, std::strerror(errno));
    return EXIT_REFUSED;
  }
  out << "Wrote " << Printable(options.path) << ": " << options.size << " payload bytes, "
      << options.type << '\n';
  return EXIT_OK;
}

}  // namespace irdload::cli
