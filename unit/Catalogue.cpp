/*
 * Reads a hand-written JSON catalogue into images and withdrawals, refusing any deviation, and
 * then answers whether given file digests, type codes and a unit id may be loaded. Parse runs
 * every field helper inside one try. Each helper leaves through Fault with a sentence for the
 * operator, which Parse catches and hands back through `why`. Check applies its rules in a fixed
 * order: withdrawal, then an exact ordered file match, then type codes, then unit id patterns
 * through GlobMatches; the first rule that fails writes the refusal. Digests are stored
 * lower-case, so each query lower-cases the digests it is given before comparing.
 */
#include "unit/Catalogue.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "engine/Sha256.h"
#include "unit/Json.h"
#include "unit/UnitId.h"

namespace irdload::unit {
namespace {

// A refusal on its way out of the parse: the sentence is built where the fault is found.
struct CatalogueFault {
  std::string why;
};

// Never returns, so the helpers' code after a Fault call only runs on input that passed the check.
[[noreturn]] void Fault(std::string why) {
  throw CatalogueFault{std::move(why)};
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only A to F are folded and anything else passes unchanged: "AB12" becomes "ab12".
std::string LowerHex(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Eight upper-case digits after "0x", e.g. 0xFFEEFFCC; the 11 characters with their terminator fit
// the 16-byte buffer.
std::string CatalogueTypeText(std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

// {1, 2} gives "0x00000001 then 0x00000002"; an empty list gives empty text.
std::string JoinTypes(const std::vector<std::uint32_t>& types) {
  std::string text;
  for (std::uint32_t t : types) text += (text.empty() ? "" : " then ") + CatalogueTypeText(t);
  return text;
}

// Only the fields named may appear: a misspelt "unit" must not leave an image for every unit.
void OnlyFields(const Json& object, std::initializer_list<std::string_view> known,
                const std::string& where) {
  if (!object.is_object()) Fault(where + " must be an object ({...})");
  for (const auto& item : object.items()) {
    // The refusal lists every known field in the order given, e.g. a field "unit" ... (it has
    // "name", "version", "files", "units", "types").
    if (std::find(known.begin(), known.end(), item.key()) == known.end()) {
      std::string list;
      for (std::string_view k : known)
        list += (list.empty() ? "\"" : ", \"") + std::string(k) + "\"";
      Fault(where + " has a field \"" + item.key() + "\" that a catalogue does not have (it has " +
            list + ")");
    }
  }
}

std::string FieldText(const Json& object, const char* field, const std::string& where,
                      bool required) {
  // An absent optional field reads as empty text; a present but empty required field is refused
  // below.
  if (!object.contains(field)) {
    if (required) Fault(where + " has no \"" + field + "\"");
    return {};
  }
  const Json& value = object[field];
  // Non-text is refused even for an optional field; a number's own digits are shown inside the
  // suggested quotes.
  if (!value.is_string()) {
    // A version written as a number would lose its form: 2.10 reads as 2.1.
    Fault(where + ": \"" + field + "\" must be text in quotes, e.g. \"" + field + "\": \"" +
          (value.is_number() ? value.dump() : std::string("...")) + "\"");
  }
  std::string text = value.get<std::string>();
  if (required && text.empty()) Fault(where + ": \"" + field + "\" is empty");
  return text;
}

// A present list must hold something: an empty one would read as "no restriction".
const Json* FieldList(const Json& object, const char* field, const std::string& where,
                      bool required) {
  if (!object.contains(field)) {
    if (required) Fault(where + " has no \"" + field + "\"");
    return nullptr;
  }
  const Json& list = object[field];
  if (!list.is_array()) Fault(where + ": \"" + field + "\" must be a list ([...])");
  // An empty list is refused whether or not the field is required; the hint is added only for an
  // optional one.
  if (list.empty()) {
    Fault(where + ": \"" + field + "\" is an empty list" +
          (required ? "" : " (leave the field out when any will do)"));
  }
  return &list;
}

std::vector<std::string> FieldFiles(const Json& object, const std::string& where) {
  // With `required` set, FieldList either faults or returns a list, so dereferencing it is sound.
  const Json& list = *FieldList(object, "files", where, true);
  if (list.size() > 2) {
    Fault(where + ": \"files\" names " + std::to_string(list.size()) +
          " files; an image is one file, or a first and a second");
  }
  std::vector<std::string> files;
  for (const Json& file : list) {
    const std::string text = file.is_string() ? file.get<std::string>() : std::string();
    // A non-string entry becomes empty text, fails the length test and is shown by its JSON form.
    if (text.size() != 64 || !std::all_of(text.begin(), text.end(), IsHexDigit)) {
      Fault(where + ": " + (file.is_string() ? "\"" + text + "\"" : file.dump()) +
            " is not a SHA-256 (64 hex digits, as sha256sum prints)");
    }
    // Kept lower-case so that Check, Matches and WithdrawalOf can compare against lower-cased
    // input.
    files.push_back(LowerHex(text));
  }
  if (files.size() == 2 && files[0] == files[1]) {
    Fault(where + ": \"files\" names the same file twice");
  }
  return files;
}

std::vector<std::uint32_t> FieldTypes(const Json& object, std::size_t fileCount,
                                      const std::string& where) {
  const Json* list = FieldList(object, "types", where, false);
  if (list == nullptr) return {};
  // One type per file: a pair needs exactly two codes, in the order the files are sent.
  if (list->size() != fileCount) {
    Fault(where + ": \"types\" must give one type code for each of its " +
          std::to_string(fileCount) + " file" + (fileCount == 1 ? "" : "s"));
  }
  std::vector<std::uint32_t> types;
  for (const Json& type : *list) {
    std::string text = type.is_string() ? type.get<std::string>() : std::string();
    // "0xFFEEFFCC" (10 characters) loses its prefix; a bare "FFEEFFCC" is accepted as it stands.
    if (text.size() == 10 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      text = text.substr(2);
    }
    if (text.size() != 8 || !std::all_of(text.begin(), text.end(), IsHexDigit)) {
      Fault(where + ": " + type.dump() + " is not a type code (8 hex digits, e.g. \"FFEEFFCC\")");
    }
    // The text is now eight checked hex digits, so stoul cannot fail and the value fits 32 bits.
    types.push_back(static_cast<std::uint32_t>(std::stoul(text, nullptr, 16)));
  }
  return types;
}

std::vector<std::string> FieldUnits(const Json& object, const std::string& where) {
  const Json* list = FieldList(object, "units", where, false);
  if (list == nullptr) return {};
  std::vector<std::string> units;
  for (const Json& unit : *list) {
    // An empty pattern is refused along with non-text entries.
    if (!unit.is_string() || unit.get<std::string>().empty()) {
      Fault(where + ": " + unit.dump() + " is not a unit id pattern (text such as \"DSR48-*\")");
    }
    units.push_back(unit.get<std::string>());
  }
  return units;
}

// nlohmann keeps one of two equal keys silently; a catalogue with "units" twice is refused.
Json ParseRefusingDuplicateKeys(std::string_view bytes) {
  // One key set per open object, used as a stack: a key may repeat in sibling or nested objects,
  // and only a repeat within one object is caught.
  std::vector<std::set<std::string>> seen;
  std::string duplicate;
  Json::parser_callback_t check = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      seen.emplace_back();
    } else if (event == Json::parse_event_t::object_end) {
      if (!seen.empty()) seen.pop_back();
    } else if (event == Json::parse_event_t::key && !seen.empty()) {
      const std::string key = parsed.get<std::string>();
      // Only the first repeated key is kept for the message; the callback returns true, so parsing
      // goes on.
      if (!seen.back().insert(key).second && duplicate.empty()) duplicate = key;
    }
    return true;
  };
  Json json;
  try {
    json = Json::parse(bytes.begin(), bytes.end(), check);
  } catch (const Json::exception& e) {
    Fault(std::string("it is not JSON: ") + e.what());
  }
  // Checked after parsing, so a syntax error is reported ahead of a duplicate key.
  if (!duplicate.empty()) Fault("the field \"" + duplicate + "\" is given twice in one object");
  return json;
}

std::string ImageWhere(std::size_t index, const Json& entry) {
  // Counted from 1 for the operator. The name is added only when it is text, so the label still
  // works for a malformed entry.
  std::string where = "image " + std::to_string(index + 1);
  if (entry.is_object() && entry.contains("name") && entry["name"].is_string()) {
    where += " (" + JsonString(entry["name"].get<std::string>()) + ")";
  }
  return where;
}

std::string JoinUnits(const std::vector<std::string>& units) {
  std::string text;
  for (const std::string& u : units) text += (text.empty() ? "" : ", ") + ShownUnitId(u);
  return text;
}

}  // namespace

// Walks pattern and text together. On a mismatch after a star, the pattern restarts just past the
// last star and that star absorbs one more character. For "DSR48-*" against "DSR48-X1", the prefix
// matches, the star is kept at pattern 7 and text 6, and it then absorbs "X" and "1".
bool GlobMatches(std::string_view pattern, std::string_view text) {
  // Iterative, with one point to return to after the last *: linear enough for ids of 128
  // characters, and no recursion for a pattern of many stars.
  std::size_t p = 0, t = 0;
  std::optional<std::size_t> starP, starT;
  const auto oneCharacter = [&](std::size_t at) {
    // ? stands for a character, not a byte, in an id written in UTF-8.
    std::size_t next = at + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    return next;
  };
  // Trailing stars match nothing: "A*" matches "A", while "A?" does not.
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = ++p;
      starT = t;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      t = oneCharacter(t);
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (starP) {
      p = *starP;
      t = *starT = oneCharacter(*starT);
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<Catalogue> Catalogue::Parse(std::string_view bytes, std::string* why) {
  try {
    const Json json = ParseRefusingDuplicateKeys(bytes);
    OnlyFields(json, {"catalogue", "images", "withdrawn"}, "the catalogue");
    Catalogue c;
    c.name_ = FieldText(json, "catalogue", "the catalogue", true);
    // Tested before FieldList so that an empty image list gets this sentence instead of the
    // generic one.
    if (json.contains("images") && json["images"].is_array() && json["images"].empty()) {
      Fault("the catalogue names no image: \"images\" is an empty list");
    }
    const Json& images = *FieldList(json, "images", "the catalogue", true);
    // The key is the ordered file list, so a pair and the same files reversed count as different
    // entries.
    std::set<std::vector<std::string>> listed;
    for (std::size_t i = 0; i < images.size(); ++i) {
      const Json& entry = images[i];
      const std::string where = ImageWhere(i, entry);
      OnlyFields(entry, {"name", "version", "files", "units", "types"}, where);
      CatalogueImage image;
      image.name = FieldText(entry, "name", where, true);
      image.version = FieldText(entry, "version", where, false);
      image.files = FieldFiles(entry, where);
      image.units = FieldUnits(entry, where);
      image.types = FieldTypes(entry, image.files.size(), where);
      // Two entries for the same files could allow different units: which one would hold?
      if (!listed.insert(image.files).second) {
        Fault(where + " names the same files as an earlier image");
      }
      c.images_.push_back(std::move(image));
    }
    if (json.contains("withdrawn")) {
      const Json& withdrawn = json["withdrawn"];
      if (!withdrawn.is_array()) Fault("\"withdrawn\" must be a list ([...])");
      for (std::size_t i = 0; i < withdrawn.size(); ++i) {
        const std::string where = "withdrawn entry " + std::to_string(i + 1);
        // A withdrawal's name and version are checked as text but not kept.
        OnlyFields(withdrawn[i], {"name", "version", "files", "reason"}, where);
        CatalogueWithdrawal w;
        w.files = FieldFiles(withdrawn[i], where);
        w.reason = FieldText(withdrawn[i], "reason", where, true);
        FieldText(withdrawn[i], "name", where, false);
        FieldText(withdrawn[i], "version", where, false);
        c.withdrawn_.push_back(std::move(w));
      }
    }
    // The digest covers the raw bytes, so even a whitespace change gives the catalogue another
    // sha256.
    const Sha256Digest digest =
        Sha256Of(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    c.sha256_ = ToHex(digest);
    return c;
  } catch (const CatalogueFault& fault) {
    if (why) *why = fault.why;
    return std::nullopt;
  }
}

// True as soon as any image carries unit patterns.
bool Catalogue::asksForUnitIds() const {
  return std::any_of(images_.begin(), images_.end(),
                     [](const CatalogueImage& i) { return !i.units.empty(); });
}

std::string Catalogue::Describe(const CatalogueImage& image) {
  return JsonString(image.name) + (image.version.empty() ? "" : " " + image.version);
}

// A withdrawn file refuses any list that contains it, whatever it is paired with; the first
// withdrawal naming one of the files supplies the reason.
std::optional<std::string> Catalogue::WithdrawalOf(const std::vector<std::string>& files) const {
  for (const CatalogueWithdrawal& w : withdrawn_) {
    for (const std::string& file : files) {
      if (std::find(w.files.begin(), w.files.end(), LowerHex(file)) != w.files.end()) {
        return w.reason;
      }
    }
  }
  return std::nullopt;
}

// With an entry {a, b}: given {a, b}, it is a whole match; given {b}, a match at position 1; given
// {b, a}, no match.
std::vector<CatalogueMatch> Catalogue::Matches(const std::vector<std::string>& files) const {
  std::vector<std::string> lower;
  for (const std::string& f : files) lower.push_back(LowerHex(f));
  std::vector<CatalogueMatch> matches;
  for (std::size_t i = 0; i < images_.size(); ++i) {
    const std::vector<std::string>& own = images_[i].files;
    if (own == lower) {
      matches.push_back({i, true, 0});
    } else if (lower.size() == 1 && own.size() == 2) {
      for (std::size_t at = 0; at < 2; ++at) {
        if (own[at] == lower[0]) matches.push_back({i, false, at});
      }
    }
  }
  return matches;
}

CatalogueVerdict Catalogue::Check(const std::vector<std::string>& files,
                                  const std::vector<std::uint32_t>& types,
                                  std::string_view unitId) const {
  CatalogueVerdict verdict;
  // Runs before the lookup, so a withdrawn file is refused even when an image lists it.
  if (const std::optional<std::string> reason = WithdrawalOf(files)) {
    verdict.refusal = "withdrawn: " + *reason;
    return verdict;
  }
  std::vector<std::string> lower;
  for (const std::string& f : files) lower.push_back(LowerHex(f));
  const auto found = std::find_if(images_.begin(), images_.end(),
                                  [&](const CatalogueImage& i) { return i.files == lower; });
  if (found == images_.end()) {
    verdict.refusal = "not in the catalogue " + JsonString(name_);
    // Only a pair can be reversed, so a single file never gets the other-order hint.
    const std::vector<std::string> reversed(lower.rbegin(), lower.rend());
    for (const CatalogueImage& image : images_) {
      if (lower.size() == 2 && image.files == reversed) {
        verdict.refusal += ": " + Describe(image) + " sends these files in the other order";
      }
    }
    return verdict;
  }
  const CatalogueImage& image = *found;
  // Set before the later rules, so a refusal still names the entry that refused it.
  verdict.entry = static_cast<std::size_t>(found - images_.begin());
  verdict.name = image.name;
  verdict.version = image.version;
  // Types are compared only when the entry gives them, and then exactly, in order.
  if (!image.types.empty() && image.types != types) {
    verdict.refusal = Describe(image) + " has type code " + JoinTypes(image.types) +
                      ", and the file" + (types.size() == 1 ? " has " : "s have ") +
                      (types.empty() ? "none" : JoinTypes(types));
    return verdict;
  }
  if (!image.units.empty()) {
    // An empty unit id is refused only by an image restricted to certain units.
    if (unitId.empty()) {
      verdict.refusal = Describe(image) + " needs a unit id, and none was given";
      return verdict;
    }
    const bool forThisUnit =
        std::any_of(image.units.begin(), image.units.end(),
                    [&](const std::string& p) { return GlobMatches(p, unitId); });
    if (!forThisUnit) {
      verdict.refusal = Describe(image) + " is not for unit id \"" + ShownUnitId(unitId) +
                        "\" (it is for " + JoinUnits(image.units) + ")";
      return verdict;
    }
  }
  verdict.allowed = true;
  return verdict;
}

}  // namespace irdload::unit
