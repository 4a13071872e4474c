/*
 * Checks edits of a TOML document as text, where whatever lies outside the edited table has to
 * keep its comments and line ends. The edit cases all go through with_vesk, which parses the text,
 * sets the mcp_servers.vesk table to the same two entries and returns the whole document for an
 * exact comparison. Separate tests cover how a root key is classified and what a failed parse
 * reports.
 */
#include "apps/vesk-mcp/src/install/toml_document.hpp"

#include <gtest/gtest.h>

namespace vesk_mcp::install {
namespace {

// The values are already written as TOML, quotes and brackets included, and reach the output as
// they stand, in this order.
const std::vector<std::pair<std::string, std::string>> kEntry = {{"command", "\"/bin/vesk-mcp\""},
                                                                 {"args", "[\"serve\"]"}};

std::string with_vesk(const std::string& before) {
  auto document = TomlDocument::parse(before);
  EXPECT_TRUE(document.has_value()) << document.error();
  // EXPECT_TRUE records a failure and carries on, so this return keeps an empty result from being
  // dereferenced.
  if (!document) return "";
  auto edited = document->set_table({"mcp_servers", "vesk"}, kEntry);
  EXPECT_TRUE(edited.has_value()) << edited.error();
  return document->text();
}

struct EditCase {
  // Becomes part of the test's name, so it must be unique among the cases and hold only letters,
  // digits and underscores.
  const char* name;
  std::string before;
  std::string after;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case by its name.
void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

class TomlEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(TomlEdit, ReplacesOnlyTheVeskTable) { EXPECT_EQ(with_vesk(GetParam().before), GetParam().after); }

// An existing header is replaced where it stands and its sub-tables go with it; dotted keys and an
// inline value are removed and the table is appended after a blank line. Comments inside the
// replaced table are lost ("# extra"), while one after its last entry stays ("# about env").
// Header-like lines inside multi-line strings do not count, and new lines take the document's own
// line ends.
INSTANTIATE_TEST_SUITE_P(
    Documents, TomlEdit,
    ::testing::Values(
        EditCase{"empty", "", "[mcp_servers.vesk]\ncommand = \"/bin/vesk-mcp\"\nargs = [\"serve\"]\n"},
        EditCase{
            "appended_after_other_tables_with_comments",
            "# my settings\nmodel = 'o3'  # fast\n\n[mcp_servers.other]\ncommand = \"x\" # keep\nargs = [\n  "
            "\"a\", # first\n  \"b\",\n]\n",
            "# my settings\nmodel = 'o3'  # fast\n\n[mcp_servers.other]\ncommand = \"x\" # keep\nargs = [\n  "
            "\"a\", # first\n  \"b\",\n]\n\n[mcp_servers.vesk]\ncommand = \"/bin/vesk-mcp\"\nargs = [\"serve\"]\n"},
        EditCase{
            "replaced_in_place_with_its_sub_tables",
            "[mcp_servers.vesk]\ncommand = \"/old/vesk-mcp\"\n# extra\nargs = [\"serve\"]\n\n# about env\n"
            "[mcp_servers.vesk.env]\nTOKEN = \"1\"\n\n[profiles.fast]\nmodel = \"x\"\n",
            "[mcp_servers.vesk]\ncommand = \"/bin/vesk-mcp\"\nargs = [\"serve\"]\n\n# about env\n\n[profiles.fast]\n"
            "model = \"x\"\n"},
        EditCase{"dotted_keys_at_the_root",
                 "mcp_servers.vesk.command = \"a\"\nmcp_servers.other.command = \"b\"\nmcp_servers.vesk.args = []\n",
                 "mcp_servers.other.command = \"b\"\n\n[mcp_servers.vesk]\ncommand = \"/bin/vesk-mcp\"\nargs = "
                 "[\"serve\"]\n"},
        EditCase{
            "inline_vesk_inside_the_section",
            "[mcp_servers]\nvesk = { command = \"a\", args = [] }\nother = { command = \"b\" }\n",
            "[mcp_servers]\nother = { command = \"b\" }\n\n[mcp_servers.vesk]\ncommand = \"/bin/vesk-mcp\"\nargs = "
            "[\"serve\"]\n"},
        EditCase{"quoted_keys_and_strings_that_look_like_headers",
                 "[\"mcp_servers\".'vesk']\ncommand = \"a\"\nnote = \"\"\"\n[mcp_servers.other]\n\"\"\"\n[other]\n"
                 "text = '''\n[mcp_servers.vesk]\n'''\n",
                 "[mcp_servers.vesk]\ncommand = \"/bin/vesk-mcp\"\nargs = [\"serve\"]\n[other]\ntext = '''\n"
                 "[mcp_servers.vesk]\n'''\n"},
        EditCase{"no_final_line_feed", "a = 1",
                 "a = 1\n\n[mcp_servers.vesk]\ncommand = \"/bin/vesk-mcp\"\nargs = [\"serve\"]\n"},
        EditCase{"windows_line_ends", "a = 1\r\n",
                 "a = 1\r\n\r\n[mcp_servers.vesk]\r\ncommand = \"/bin/vesk-mcp\"\r\nargs = [\"serve\"]\r\n"}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return info.param.name; });

TEST(TomlDocument, TellsTablesFromOtherItems) {
  // The parse result is dereferenced unchecked, so each text given here must be valid TOML.
  const auto kind = [](const std::string& text) { return TomlDocument::parse(text)->root_item_kind("mcp_servers"); };
  EXPECT_EQ(kind("a = 1\n"), TomlDocument::ItemKind::absent);
  EXPECT_EQ(kind("[mcp_servers.x]\ncommand = 'c'\n"), TomlDocument::ItemKind::table);
  EXPECT_EQ(kind("mcp_servers.x.command = 'c'\n"), TomlDocument::ItemKind::table);
  // An inline table cannot be extended by a later header, so it counts as other, like an array of
  // tables or a number.
  EXPECT_EQ(kind("mcp_servers = { x = { command = 'c' } }\n"), TomlDocument::ItemKind::other);
  EXPECT_EQ(kind("[[mcp_servers]]\ncommand = 'c'\n"), TomlDocument::ItemKind::other);
  EXPECT_EQ(kind("mcp_servers = 3\n"), TomlDocument::ItemKind::other);
}

TEST(TomlDocument, RefusesTextThatIsNotToml) {
  // Both lines are broken; the error has to point at the first.
  const auto document = TomlDocument::parse("[mcp_servers\ncommand = \n");
  ASSERT_FALSE(document.has_value());
  EXPECT_NE(document.error().find("(line 1, column"), std::string::npos) << document.error();
}

}  // namespace
}  // namespace vesk_mcp::install
