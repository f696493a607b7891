// Where an ordinary download goes: never onto something that exists, never under a name the file
// system refuses, and nowhere when the folder cannot be looked into.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "gtk/download.h"

namespace {

namespace fs = std::filesystem;
using platform::gtk::unused_destination;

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

// A page chooses the name: one at the file system's limit, then its numbered form, must still be
// a name the folder takes, or no free name would ever be found.
TEST_F(DownloadDestination, ANameTooLongIsCutAtACharacterToFit) {
  const std::string longest = std::string(251, 'a') + ".pdf";
  create(longest);
  const auto numbered = unused_destination(dir_ / longest);
  ASSERT_TRUE(numbered.has_value());
  EXPECT_EQ(numbered->filename().string(), std::string(247, 'a') + " (1).pdf");

  std::string accented;
  for (int i = 0; i < 126; ++i) accented += "\u00e9";  // 252 bytes
  const auto cut = unused_destination(dir_ / (accented + ".pdf"));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->filename().string(), accented.substr(0, 250) + ".pdf");

  const auto no_room = unused_destination(dir_ / ("x." + std::string(300, 'e')));
  ASSERT_TRUE(no_room.has_value());
  EXPECT_EQ(no_room->filename().string().size(), 255U);
  create(no_room->filename().string());
  const auto next = unused_destination(dir_ / ("x." + std::string(300, 'e')));
  ASSERT_TRUE(next.has_value());
  EXPECT_LE(next->filename().string().size(), 255U);
}

TEST_F(DownloadDestination, AFolderThatCannotBeLookedIntoGivesNoDestination) {
  fs::create_symlink(dir_ / "loop", dir_ / "loop");
  EXPECT_EQ(unused_destination(dir_ / "loop" / "report.pdf"), std::nullopt);
}

}  // namespace
