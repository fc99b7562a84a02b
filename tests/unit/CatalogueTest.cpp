// The catalogue as quality writes it: every doubtful file refused with a sentence, and each
// image's verdict for a unit with the rule that decided it.
#include <gtest/gtest.h>

#include "unit/Catalogue.h"

namespace irdload::unit {
namespace {

// Five distinct digests, each one letter repeated 64 times; the letters a to e are all hex digits,
// so each passes as a SHA-256, while 64 'g' characters below do not.
const std::string kSingle(64, 'a');
const std::string kFirst(64, 'b');
const std::string kSecond(64, 'c');
const std::string kRecalled(64, 'd');
const std::string kUnknown(64, 'e');

// `text` with $S, $F, $P and $R standing for the files' SHA-256s.
std::string WithFiles(std::string text) {
  // Each placeholder is two characters long, which is why the replacement below removes exactly
  // two.
  const std::pair<const char*, const std::string*> names[] = {
      {"$S", &kSingle}, {"$F", &kFirst}, {"$P", &kSecond}, {"$R", &kRecalled}};
  for (const auto& [name, sha] : names) {
    // The search restarts from the front after each replacement and ends because no inserted
    // digest contains '$'. For example, "$F, $P" becomes kFirst, then ", ", then kSecond.
    for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, 2, *sha);
  }
  return text;
}

// The first image is limited by unit id patterns and by a type code for its one file. The two-file
// image has neither, so any unit id, even an empty one, passes it. The withdrawn digest belongs to
// no image.
const char* kLine3 = R"({
  "catalogue": "Line 3 approved images",
  "images": [
    {"name": "DSR-4800 main", "version": "2.14", "files": ["$S"],
     "units": ["DSR48-*", "DSR49-??"], "types": ["FFEEFFCC"]},
    {"name": "DSR-4800 boot", "version": "1.0", "files": ["$F", "$P"]}
  ],
  "withdrawn": [
    {"files": ["$R"], "reason": "recalled: bricks rev B boards"}
  ]
})";

// A parse failure is reported with the parser's reason, but a default Catalogue is still returned.
// The test's own checks then fail on the contents rather than on an empty optional.
Catalogue Line3() {
  std::string why;
  std::optional<Catalogue> c = Catalogue::Parse(WithFiles(kLine3), &why);
  if (!c) ADD_FAILURE() << why;
  return c.value_or(Catalogue());
}

TEST(CatalogueTest, ParsesWhatAPersonWrote) {
  const Catalogue c = Line3();
  EXPECT_EQ(c.name(), "Line 3 approved images");
  ASSERT_EQ(c.images().size(), 2u);
  // The quoted type code is read as hex into a 32-bit number.
  EXPECT_EQ(c.images()[0].types, std::vector<std::uint32_t>{0xFFEEFFCCu});
  EXPECT_EQ(c.images()[1].files, (std::vector<std::string>{kFirst, kSecond}));
  ASSERT_EQ(c.withdrawn().size(), 1u);
  EXPECT_EQ(c.withdrawn()[0].reason, "recalled: bricks rev B boards");
  // This is true because one image carries "units"; the single-image catalogue in the next test
  // has none and answers false.
  EXPECT_TRUE(c.asksForUnitIds());
}

// The record names a catalogue by the SHA-256 of its bytes, exactly as on disk.
TEST(CatalogueTest, KeepsTheSha256OfItsBytes) {
  // From sha256sum of these bytes, newline included.
  const std::string text =
      "{\"catalogue\": \"Signed elsewhere\", \"images\": [{\"name\": \"n\", \"files\": [\"" +
      kSingle + "\"]}]}\n";
  // The digest is taken over the exact text given to Parse, trailing newline included, not over
  // any reformatted JSON.
  std::string why;
  const std::optional<Catalogue> c = Catalogue::Parse(text, &why);
  ASSERT_TRUE(c) << why;
  EXPECT_EQ(c->sha256(), "d5856985c0c84ec6da14dc7f202eb26a5a9527d089cf00b71f13c93f8b2af43c");
  EXPECT_FALSE(c->asksForUnitIds());
}

// Each case checks only that the refusal contains a fragment, so the rest of the sentence can be
// reworded without breaking the test.
TEST(CatalogueTest, RefusesAnythingDoubtful) {
  struct Case {
    const char* what;
    std::string text;
    const char* said;  // a fragment of the refusal
  };
  const std::string image = R"({"name": "x", "files": ["$S"]})";
  // Builds a catalogue named "c" around the given image list. `more` is appended after the list
  // closes, which adds top-level fields, and the placeholders are replaced last.
  const auto with = [&](const std::string& images, const std::string& more = "") {
    return WithFiles(R"({"catalogue": "c", "images": [)" + images + "]" + more + "}");
  };
  // An image may name at most two files. Digests are compared without regard to case, so 64 'A'
  // characters count as the same file as kSingle. A numeric version such as 2.10 is refused, since
  // read as a number it would lose its trailing zero.
  const Case cases[] = {
      {"not JSON", "{\"catalogue\": ", "not JSON"},
      {"not an object", "[]", "must be an object"},
      {"no images", R"({"catalogue": "c"})", "no \"images\""},
      {"no image", with(""), "names no image"},
      {"images not a list", R"({"catalogue": "c", "images": {}})", "must be a list"},
      {"no name for the catalogue", WithFiles(R"({"images": [)" + image + "]}"),
       "no \"catalogue\""},
      {"an entry without a name", with(R"({"files": ["$S"]})"), "no \"name\""},
      {"an empty name", with(R"({"name": "", "files": ["$S"]})"), "\"name\" is empty"},
      {"an entry without files", with(R"({"name": "x"})"), "no \"files\""},
      {"an empty files list", with(R"({"name": "x", "files": []})"), "empty list"},
      {"three files", with(R"({"name": "x", "files": ["$S", "$F", "$P"]})"), "names 3 files"},
      {"a digest too short", with(R"({"name": "x", "files": ["abc"]})"), "not a SHA-256"},
      {"a digest not hex", with(R"({"name": "x", "files": [")" + std::string(64, 'g') + "\"]}"),
       "not a SHA-256"},
      {"a digest as a number", with(R"({"name": "x", "files": [7]})"), "not a SHA-256"},
      {"one file twice", with(R"({"name": "x", "files": ["$F", "$F"]})"), "same file twice"},
      {"a misspelt field", with(R"({"name": "x", "files": ["$S"], "unit": ["A*"]})"),
       "field \"unit\""},
      {"an unknown field at the top", with(image, R"(, "approved": true)"), "field \"approved\""},
      {"a field given twice", with(R"({"name": "x", "files": ["$S"], "name": "y"})"),
       "\"name\" is given twice"},
      {"a version as a number", with(R"({"name": "x", "version": 2.10, "files": ["$S"]})"),
       "must be text in quotes"},
      {"an empty units list", with(R"({"name": "x", "files": ["$S"], "units": []})"),
       "leave the field out"},
      {"an empty unit pattern", with(R"({"name": "x", "files": ["$S"], "units": [""]})"),
       "not a unit id pattern"},
      {"a type code too short", with(R"({"name": "x", "files": ["$S"], "types": ["FFEE"]})"),
       "not a type code"},
      {"types not one per file", with(R"({"name": "x", "files": ["$S"], "types": ["1", "2"]})"),
       "one type code for each"},
      {"two entries for the same files", with(image + "," + R"({"name": "y", "files": ["$S"]})"),
       "same files as an earlier image"},
      {"the same files in other case",
       with(image + "," + R"({"name": "y", "files": [")" + std::string(64, 'A') + "\"]}"),
       "same files as an earlier image"},
      {"withdrawn without a reason", with(image, R"(, "withdrawn": [{"files": ["$R"]}])"),
       "no \"reason\""},
      {"withdrawn with an empty reason",
       with(image, R"(, "withdrawn": [{"files": ["$R"], "reason": ""}])"), "\"reason\" is empty"},
      {"withdrawn without files", with(image, R"(, "withdrawn": [{"reason": "r"}])"),
       "no \"files\""},
      {"withdrawn not a list", with(image, R"(, "withdrawn": {})"), "must be a list"},
  };
  // Parse must return nothing and also fill `why` with a sentence containing the fragment. The
  // offending text is printed when the first check fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    EXPECT_FALSE(Catalogue::Parse(c.text, &why)) << c.text;
    EXPECT_NE(why.find(c.said), std::string::npos) << why;
  }
}

TEST(CatalogueTest, GivesEachImageItsVerdict) {
  const Catalogue line3 = Line3();
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::uint32_t> types;
    std::string unitId;
    // When this is empty, the verdict must be a refusal.
    std::optional<std::size_t> entry;  // allowed by this entry; nothing: refused
    std::string refusal;               // the whole sentence when refused
  };
  // This is the start of every refusal for files that no image lists, whether or not a clause
  // follows.
  const std::string notListed = "not in the catalogue \"Line 3 approved images\"";
  const Case cases[] = {
      {"approved for its unit", {kSingle}, {0xFFEEFFCC}, "DSR48-0001", 0, ""},
      {"? stands for one character", {kSingle}, {0xFFEEFFCC}, "DSR49-12", 0, ""},
      {"the digest in capitals", {std::string(64, 'A')}, {0xFFEEFFCC}, "DSR48-1", 0, ""},
      {"another unit",
       {kSingle},
       {0xFFEEFFCC},
       "XYZ-1",
       {},
       "\"DSR-4800 main\" 2.14 is not for unit id \"XYZ-1\" (it is for DSR48-*, DSR49-?\?)"},
      {"one character too many",
       {kSingle},
       {0xFFEEFFCC},
       "DSR49-123",
       {},
       "\"DSR-4800 main\" 2.14 is not for unit id \"DSR49-123\" (it is for DSR48-*, DSR49-?\?)"},
      {"no unit id",
       {kSingle},
       {0xFFEEFFCC},
       "",
       {},
       "\"DSR-4800 main\" 2.14 needs a unit id, and none was given"},
      {"another type code",
       {kSingle},
       {0xFFEEFFAA},
       "DSR48-1",
       {},
       "\"DSR-4800 main\" 2.14 has type code 0xFFEEFFCC, and the file has 0xFFEEFFAA"},
      {"withdrawn",
       {kRecalled},
       {0xFFEEFFCC},
       "DSR48-1",
       {},
       "withdrawn: recalled: bricks rev B boards"},
      {"withdrawn file in a pair",
       {kFirst, kRecalled},
       {0xFFEEFFAA, 0xFFEEFFBB},
       "",
       {},
       "withdrawn: recalled: bricks rev B boards"},
      {"unknown", {kUnknown}, {0xFFEEFFCC}, "DSR48-1", {}, notListed},
      {"a pair for any unit", {kFirst, kSecond}, {0xFFEEFFAA, 0xFFEEFFBB}, "", 1, ""},
      {"a pair in the other order",
       {kSecond, kFirst},
       {0xFFEEFFBB, 0xFFEEFFAA},
       "",
       {},
       notListed + ": \"DSR-4800 boot\" 1.0 sends these files in the other order"},
      {"half a pair", {kFirst}, {0xFFEEFFAA}, "", {}, notListed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CatalogueVerdict v = line3.Check(c.files, c.types, c.unitId);
    // `allowed` must agree with whether an entry is expected, and the refusal is compared whole;
    // an allowed verdict must leave it empty.
    EXPECT_EQ(v.allowed, c.entry.has_value()) << v.refusal;
    EXPECT_EQ(v.refusal, c.refusal);
    // The entry index, name and version are checked only for allowed cases, and must be the listed
    // image's own.
    if (c.entry) {
      EXPECT_EQ(v.entry, c.entry);
      EXPECT_EQ(v.name, line3.images()[*c.entry].name);
      EXPECT_EQ(v.version, line3.images()[*c.entry].version);
    }
  }
}

TEST(CatalogueTest, NamesTheEntriesAFileBelongsTo) {
  const Catalogue line3 = Line3();
  struct Case {
    std::vector<std::string> files;
    // `whole` is true when the files are exactly an image's files in its order. For a single file
    // of a pair, `position` is that file's index within the image.
    std::vector<std::tuple<std::size_t, bool, std::size_t>> matches;  // entry, whole, position
  };
  // kSecond alone matches image 1 at position 1. The reversed pair and the unknown digest match
  // nothing.
  const Case cases[] = {
      {{kSingle}, {{0, true, 0}}}, {{kFirst, kSecond}, {{1, true, 0}}},
      {{kFirst}, {{1, false, 0}}}, {{kSecond}, {{1, false, 1}}},
      {{kSecond, kFirst}, {}},     {{kUnknown}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::tuple<std::size_t, bool, std::size_t>> got;
    for (const CatalogueMatch& m : line3.Matches(c.files))
      got.emplace_back(m.entry, m.whole, m.position);
    EXPECT_EQ(got, c.matches) << c.files.size() << " file(s), first " << c.files[0];
  }
  // This gives the reason when any of the files is withdrawn, and nothing when none is.
  EXPECT_EQ(line3.WithdrawalOf({kFirst, kRecalled}), "recalled: bricks rev B boards");
  EXPECT_FALSE(line3.WithdrawalOf({kFirst, kSecond}));
}

TEST(CatalogueTest, GlobStarAndQuestionMark) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // A star takes any run of characters, including none. A question mark takes exactly one
  // character, and case must agree. "*-7" on "A-7-7" needs the star to take "A-7" so that the
  // final "-7" matches. A two-byte character counts as one for "?".
  const Case cases[] = {
      {"DSR48-*", "DSR48-", true},
      {"DSR48-*", "DSR48-0001", true},
      {"DSR48-*", "DSR480001", false},
      {"DSR48-*", "dsr48-1", false},  // ids are compared as given
      {"DSR49-??", "DSR49-12", true},
      {"DSR49-??", "DSR49-1", false},
      {"DSR49-??", "DSR49-123", false},
      {"*-7", "A-7-7", true},
      {"*-7", "A-7-8", false},
      {"a*b*c", "a__b__b__c", true},
      {"a*b*c", "a__c__b", false},
      {"*", "", true},
      {"?", "", false},
      {"?", "\xC3\xA9", true},  // one character in two bytes
      {"SN-\xC3\xA9?", "SN-\xC3\xA9x", true},
      {"exact", "exact", true},
      {"exact", "exactly", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlobMatches(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
}

}  // namespace
}  // namespace irdload::unit
