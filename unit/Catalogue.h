// The catalogue: quality's list of the images that may be loaded, which units each is for, and
// the images withdrawn. A person writes it by hand, so a field it does not know, an empty list or
// a malformed digest refuses the whole file: a typo must never quietly allow more than was meant.
// Its signature is checked elsewhere (CatalogueSignature.h); this part needs no cryptography
// beyond the SHA-256 that names the file in each record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace irdload::unit {

/// An image that may be loaded: its files' SHA-256s (lower-case hex), in the order they are sent.
struct CatalogueImage {
  std::string name;
  std::string version;               // may be empty
  std::vector<std::string> files;    // one, or a first and a second
  std::vector<std::string> units;    // glob patterns (* and ?) on the unit id; empty: any unit
  std::vector<std::uint32_t> types;  // the files' type codes, one each; empty: not checked
};

/// Files that must never be loaded again, whatever they are paired with.
struct CatalogueWithdrawal {
  std::vector<std::string> files;
  std::string reason;
};

/// Whether a catalogue allows an image for a unit; when not, the rule that refused it.
struct CatalogueVerdict {
  bool allowed = false;
  std::optional<std::size_t> entry;  // the index of the image entry allowing (or refusing) it
  std::string name, version;
  std::string refusal;  // a sentence for the operator; empty when allowed
};

/// How an entry names the files given to Matches.
struct CatalogueMatch {
  std::size_t entry = 0;
  /// The entry's files are exactly those given, in order; otherwise the one file given is
  /// `position` (0 or 1) of the entry's pair.
  bool whole = false;
  std::size_t position = 0;
};

class Catalogue {
 public:
  /// The catalogue in `bytes`; nothing, with a sentence saying what is wrong, when it is not one.
  static std::optional<Catalogue> Parse(std::string_view bytes, std::string* why);

  const std::string& name() const { return name_; }
  /// Of the file's bytes, lower-case hex: what a unit's record names it by.
  const std::string& sha256() const { return sha256_; }
  const std::vector<CatalogueImage>& images() const { return images_; }
  const std::vector<CatalogueWithdrawal>& withdrawn() const { return withdrawn_; }

  /// Whether some entry is for certain units only: a unit id must then be known before a load.
  bool asksForUnitIds() const;

  /// May the files with these SHA-256s (hex, in the order sent) and type codes go to the unit
  /// `unitId` (empty when none was given)?
  CatalogueVerdict Check(const std::vector<std::string>& files,
                         const std::vector<std::uint32_t>& types, std::string_view unitId) const;

  /// The reason given for withdrawing any of `files`; nothing when none is withdrawn.
  std::optional<std::string> WithdrawalOf(const std::vector<std::string>& files) const;

  /// The entries that name `files`: the entry whose files they are, and for a single file also
  /// the pairs it is part of.
  std::vector<CatalogueMatch> Matches(const std::vector<std::string>& files) const;

  /// `"DSR-4800 main" 2.14`, as the messages name an entry.
  static std::string Describe(const CatalogueImage& image);

 private:
  std::string name_, sha256_;
  std::vector<CatalogueImage> images_;
  std::vector<CatalogueWithdrawal> withdrawn_;
};

/// Whether `text` matches `pattern`, where * stands for any run of characters and ? for one.
bool GlobMatches(std::string_view pattern, std::string_view text);

}  // namespace irdload::unit
