/*
 * Implements the catalogue subcommand with its keys, sign and check children, plus the catalogue
 * check done while inspecting image files. The constructor registers the three children on the CLI
 * app and binds their options to shared members; keyPath_ and cataloguePath_ serve both sign and
 * check. Run later looks at which child was parsed. InspectInCatalogue loads a signed catalogue,
 * hashes each inspected file with FileSha256, refuses withdrawn hashes, then reports every
 * catalogue entry the hashes match, succeeding when a whole entry's type codes agree.
 */
#include "cli/CatalogueCommand.h"

#include <cstdio>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "engine/ImageFile.h"
#include "engine/Sha256.h"
#include "unit/CatalogueSignature.h"
#include "unit/Json.h"

namespace irdload::cli {

CatalogueCommand::CatalogueCommand(CLI::App& app) {
  command_ = app.add_subcommand(
      "catalogue",
      "The catalogue of approved images: make keys, sign a catalogue, check a signed one");
  // Exactly one child must be given, so Run can treat the case that is neither keys nor sign as
  // check.
  command_->require_subcommand(1);

  keys_ = command_->add_subcommand(
      "keys", "Make a new key pair for signing catalogues (never over existing files)");
  keys_
      ->add_option("--private", privatePath_,
                   "Where to write the private key (for its owner alone)")
      ->required();
  keys_->add_option("--public", publicPath_, "Where to write the public key")->required();

  sign_ = command_->add_subcommand(
      "sign", "Sign CATALOGUE (it must parse first), writing CATALOGUE.sig beside it");
  sign_->add_option("--key", keyPath_, "The private key")->required();
  sign_->add_option("catalogue", cataloguePath_, "The catalogue (JSON)")->required();

  check_ = command_->add_subcommand(
      "check", "Check CATALOGUE's signature (CATALOGUE.sig) and contents, and summarise it");
  check_->add_option("--key", keyPath_, "The public key")->required();
  check_->add_option("catalogue", cataloguePath_, "The catalogue (JSON)")->required();
}

// Returns EXIT_OK on success; when the unit library declines, it writes the reason to err and
// returns EXIT_REFUSED.
int CatalogueCommand::Run(std::ostream& out, std::ostream& err) const {
  std::string why;
  if (*keys_) {
    if (!unit::MakeCatalogueKeys(privatePath_, publicPath_, &why)) {
      Complain(err, "no keys were made", why);
      return EXIT_REFUSED;
    }
    out << "Wrote the private key to " << Printable(privatePath_)
        << " (for its owner alone: keep it with quality) and the public key to "
        << Printable(publicPath_) << " (for the stations)\n";
    return EXIT_OK;
  }
  if (*sign_) {
    const std::optional<unit::Catalogue> catalogue =
        unit::SignCatalogue(cataloguePath_, keyPath_, &why);
    if (!catalogue) {
      Complain(err, "the catalogue was not signed", why);
      return EXIT_REFUSED;
    }
    out << "Signed " << Printable(unit::JsonString(catalogue->name())) << " (sha256 "
        << catalogue->sha256() << "): wrote "
        << Printable(unit::CatalogueSignaturePath(cataloguePath_)) << '\n';
    return EXIT_OK;
  }
  // Reached only for check, since exactly one child was parsed.
  const std::optional<unit::Catalogue> catalogue =
      unit::LoadSignedCatalogue(cataloguePath_, keyPath_, &why);
  if (!catalogue) {
    Complain(err, "the catalogue is refused", why);
    return EXIT_REFUSED;
  }
  out << "catalogue:  " << Printable(catalogue->name()) << '\n'
      << "signature:  good, by the key in " << Printable(keyPath_) << '\n'
      << "sha256:     " << catalogue->sha256() << '\n'
      << "images:     " << catalogue->images().size() << '\n'
      << "withdrawn:  " << catalogue->withdrawn().size() << '\n'
      << "unit ids:   "
      << (catalogue->asksForUnitIds() ? "needed: some images are for certain units only"
                                      : "not needed: every image is for any unit")
      << '\n';
  return EXIT_OK;
}

}  // namespace irdload::cli

namespace irdload::cli {
namespace {

// Of the whole file, as a catalogue names it; nothing with the reason.
std::optional<std::string> FileSha256(const std::string& path, std::string* why) {
  // Reads the file in 64 KiB chunks from offset 0 to its length. A read of zero bytes before the
  // end counts as failure, which also keeps the loop from spinning; an empty file reads nothing
  // and yields the digest of empty input.
  ImageFile file;
  if (!file.Open(path, why)) return std::nullopt;
  Sha256 sha;
  std::vector<std::uint8_t> buffer(1 << 16);
  std::uint64_t offset = 0;
  const std::uint64_t length = file.Length();
  while (offset < length) {
    const std::size_t n = file.ReadAt(offset, buffer.data(), buffer.size());
    if (n == 0) {
      *why = path + ": the file could not be read to its end";
      return std::nullopt;
    }
    sha.Update(buffer.data(), n);
    offset += n;
  }
  return ToHex(sha.Final());
}

// Formats each code as eight upper-case hex digits joined by then: {0x1, 0xAB} gives 0x00000001
// then 0x000000AB.
std::string TypesText(const std::vector<std::uint32_t>& types) {
  std::string text;
  for (const std::uint32_t t : types) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", t);
    text += (text.empty() ? "" : " then ") + std::string(code);
  }
  return text;
}

}  // namespace

// seen must hold one entry per file in options.files, in the same order, because its type codes
// are paired by index with the files' hashes. Returns EXIT_OK if at least one whole entry accepts
// the files, else EXIT_REFUSED.
int InspectInCatalogue(const InspectOptions& options, const std::vector<ImageCheck>& seen,
                       std::ostream& out, std::ostream& err) {
  std::string why;
  const std::optional<unit::Catalogue> catalogue =
      unit::LoadSignedCatalogue(options.catalogue, options.catalogueKey, &why);
  if (!catalogue) {
    Complain(err, "the catalogue is refused", why);
    return EXIT_REFUSED;
  }
  std::vector<std::string> shas;
  std::vector<std::uint32_t> types;
  for (std::size_t i = 0; i < options.files.size(); ++i) {
    const std::optional<std::string> sha = FileSha256(options.files[i], &why);
    if (!sha) {
      Complain(err, "Open Error!", why);
      return EXIT_REFUSED;
    }
    shas.push_back(*sha);
    types.push_back(seen[i].typeCode);
  }
  out << "\ncatalogue:     " << Printable(unit::JsonString(catalogue->name()))
      << ", signed (sha256 " << catalogue->sha256() << ")\n";
  for (const std::string& sha : shas) out << "sha256:        " << sha << '\n';
  // Withdrawal is checked before any match and refuses outright.
  if (const std::optional<std::string> reason = catalogue->WithdrawalOf(shas)) {
    out << "in catalogue:  no: withdrawn: " << Printable(*reason) << '\n';
    return EXIT_REFUSED;
  }
  // Stays refused unless some whole match is accepted; several accepted entries each print their
  // own yes line.
  int code = EXIT_REFUSED;
  bool named = false;
  for (const unit::CatalogueMatch& match : catalogue->Matches(shas)) {
    const unit::CatalogueImage& image = catalogue->images()[match.entry];
    const std::string entry =
        unit::Catalogue::Describe(image) + " (image " + std::to_string(match.entry + 1) + ")";
    named = true;
    // A hash that is only one file of a two-file entry is no match by itself; the line names the
    // other file to inspect with it.
    if (!match.whole) {
      out << "in catalogue:  only as the " << (match.position == 0 ? "first" : "second")
          << " file of " << Printable(entry) << ": inspect it with its "
          << (match.position == 0 ? "second" : "first") << " file\n";
      continue;
    }
    const unit::CatalogueVerdict verdict = catalogue->Check(shas, types, {});
    // An entry that lists types must match the seen types in order; the refusal text comes from
    // Check.
    if (!image.types.empty() && image.types != types) {
      out << "in catalogue:  no: " << Printable(verdict.refusal) << '\n';
      continue;
    }
    std::string units;
    for (const std::string& pattern : image.units) units += (units.empty() ? "" : ", ") + pattern;
    out << "in catalogue:  yes: " << Printable(entry) << ", for "
        << (units.empty() ? std::string("any unit") : "unit ids " + Printable(units))
        << (image.types.empty() ? "" : ", type code " + TypesText(image.types)) << '\n';
    code = EXIT_OK;
  }
  // No entry named the hashes at all, so Check's refusal explains why.
  if (!named) {
    out << "in catalogue:  no: " << Printable(catalogue->Check(shas, types, {}).refusal) << '\n';
  }
  return code;
}

}  // namespace irdload::cli
