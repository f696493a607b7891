// Where an ordinary download goes: never onto something that exists, never under a name the file
// system refuses, and nowhere when the folder cannot be looked into.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/download_destinations.h"
#include "core/download_names.h"

namespace {

namespace fs = std::filesystem;
using platform::FILE_NAME_MAX;

// What an engine that writes "<name>.wkdownload" first leaves of the file system's limit.
constexpr std::size_t LIMIT = FILE_NAME_MAX - 11;

std::optional<fs::path> unused_destination(const fs::path& path,
                                           const std::set<fs::path>& held = {}) {
  return platform::unused_destination(path, LIMIT, held);
}

class DownloadDestination : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "ostrevan-destination-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void create(const std::string& name) const { std::ofstream(dir_ / name) << "x"; }

  fs::path dir_;
};

TEST_F(DownloadDestination, TakesTheFirstNameNothingOccupies) {
  struct Case {
    std::string name;
    std::vector<std::string> existing;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"report.pdf", {}, "report.pdf"},
      {"report.pdf", {"report.pdf"}, "report (1).pdf"},
      {"report.pdf", {"report.pdf", "report (1).pdf"}, "report (2).pdf"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
      {"download", {"download"}, "download (1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : c.existing) create(name);
    EXPECT_EQ(unused_destination(dir_ / c.name), dir_ / c.expected);
    for (const std::string& name : c.existing) fs::remove(dir_ / name);
  }
}

TEST_F(DownloadDestination, ADanglingLinkCountsAsTaken) {
  fs::create_symlink(dir_ / "nowhere", dir_ / "report.pdf");
  EXPECT_EQ(unused_destination(dir_ / "report.pdf"), dir_ / "report (1).pdf");
}

// A page chooses the name: one at the limit, then its numbered form, must still be a name the
// folder (and the engine's longer name while it writes) takes, or the download would vanish.
TEST_F(DownloadDestination, ANameTooLongIsCutAtACharacterToFit) {
  const std::string longest = std::string(LIMIT - 4, 'a') + ".pdf";
  EXPECT_EQ(unused_destination(dir_ / longest), dir_ / longest) << "a name that fits stays";
  create(longest);
  const auto numbered = unused_destination(dir_ / longest);
  ASSERT_TRUE(numbered.has_value());
  EXPECT_EQ(numbered->filename().string(), std::string(LIMIT - 8, 'a') + " (1).pdf");

  // Names the file system would take but the engine's own name would not: cut as well.
  for (const std::size_t length : {LIMIT + 1, std::size_t{250}, FILE_NAME_MAX, std::size_t{400}}) {
    const auto cut = unused_destination(dir_ / (std::string(length - 4, 'b') + ".pdf"));
    ASSERT_TRUE(cut.has_value()) << length;
    EXPECT_EQ(cut->filename().string(), std::string(LIMIT - 4, 'b') + ".pdf") << length;
  }

  std::string accented;
  for (int i = 0; i < 126; ++i) accented += "\u00e9";  // 252 bytes
  const auto cut = unused_destination(dir_ / (accented + ".pdf"));
  ASSERT_TRUE(cut.has_value());
  // 240 bytes are left for the stem: 120 whole characters, none split.
  EXPECT_EQ(cut->filename().string(), accented.substr(0, 240) + ".pdf");
  std::string three_bytes = "x";
  for (int i = 0; i < 100; ++i) three_bytes += "\u20ac";  // 301 bytes
  const auto euro = unused_destination(dir_ / (three_bytes + ".pdf"));
  ASSERT_TRUE(euro.has_value());
  // 240 bytes would split the 80th sign: 79 of them stay after the "x".
  EXPECT_EQ(euro->filename().string(), three_bytes.substr(0, 238) + ".pdf");

  const auto no_room = unused_destination(dir_ / ("x." + std::string(300, 'e')));
  ASSERT_TRUE(no_room.has_value());
  EXPECT_EQ(no_room->filename().string().size(), LIMIT);
  create(no_room->filename().string());
  const auto next = unused_destination(dir_ / ("x." + std::string(300, 'e')));
  ASSERT_TRUE(next.has_value());
  EXPECT_NE(next, no_room);
  EXPECT_LE(next->filename().string().size(), LIMIT);
}

TEST_F(DownloadDestination, NamesHeldByDownloadsUnderWayAreNotHandedOutTwice) {
  platform::DownloadDestinations destinations(LIMIT);
  const auto first = destinations.take(dir_ / "same.bin");
  const auto second = destinations.take(dir_ / "same.bin");
  EXPECT_EQ(first, dir_ / "same.bin");
  EXPECT_EQ(second, dir_ / "same (1).bin");
  destinations.release(*first);
  EXPECT_EQ(destinations.take(dir_ / "same.bin"), dir_ / "same.bin");
}

TEST(DownloadNames, ThePagesProposalBecomesOneFileName) {
  struct Case {
    const char* suggested;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"report.pdf", "report.pdf"},
      {"a/b/report.pdf", "report.pdf"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"dir/", "download"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::proposed_download_name(c.suggested), fs::path(c.expected)) << c.suggested;
  }
}

TEST_F(DownloadDestination, AFolderThatCannotBeLookedIntoGivesNoDestination) {
  fs::create_symlink(dir_ / "loop", dir_ / "loop");
  EXPECT_EQ(unused_destination(dir_ / "loop" / "report.pdf"), std::nullopt);
}

}  // namespace
