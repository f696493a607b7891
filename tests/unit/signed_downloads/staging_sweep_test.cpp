// Staging left behind by a client that ended without its clean-up, removed at the next start,
// and this client's own at quit, without ever following a link.
#include "ostrevan/signed_downloads/staging_sweep.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "ostrevan/signed_downloads/staging.h"
#include "test_files.h"

namespace ostrevan::signed_downloads {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The id of a process that has just ended (and been reaped).
pid_t ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

std::string staging_name(pid_t pid, int n) {
  return "download-" + std::to_string(pid) + "-" + std::to_string(n);
}

class StagingSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "cache" / STAGING_ROOT;
    outside_ = dir_.path() / "outside";
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(outside_);
    write_file(outside_ / "precious.pdf", "the user's own file");
  }

  std::filesystem::path stage(const std::string& name) {
    std::filesystem::create_directory(root_ / name, root_);
    write_file(root_ / name / STAGED_FILE_NAME, "%PDF-1.7 left behind");
    return root_ / name;
  }

  std::set<std::string> left() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  void expect_outside_untouched() const {
    EXPECT_EQ(read_file(outside_ / "precious.pdf"), "the user's own file");
    EXPECT_TRUE(std::filesystem::exists(outside_));
  }

  TempDir dir_;
  std::filesystem::path root_;
  std::filesystem::path outside_;
};

TEST(ProcessHasEnded, TellsARunningProcessFromAnEndedOne) {
  EXPECT_FALSE(process_has_ended(::getpid()));
  EXPECT_FALSE(process_has_ended(1)) << "another user's process is running too";
  EXPECT_TRUE(process_has_ended(ended_pid()));
}

TEST_F(StagingSweep, AtStartRemovesOnlyTheStagingOfEndedProcesses) {
  const pid_t gone = ended_pid();
  stage(staging_name(gone, 0));
  stage(staging_name(gone, 7));
  stage(staging_name(::getpid(), 1));  // this client's own: a download under way
  stage(staging_name(1, 2));           // a process that runs
  for (const std::string& name :
       std::vector<std::string>{"notes", "download-x-1", "download-" + std::to_string(gone),
                                "download-" + std::to_string(gone) + "-", "download--3"}) {
    stage(name);
  }
  write_file(root_ / ("download-" + std::to_string(gone) + "-9"), "a file, not a directory");

  remove_staging_of_ended_processes(dir_.path() / "cache");

  EXPECT_EQ(left(), (std::set<std::string>{staging_name(::getpid(), 1), staging_name(1, 2), "notes",
                                           "download-x-1", "download-" + std::to_string(gone),
                                           "download-" + std::to_string(gone) + "-", "download--3",
                                           staging_name(gone, 9)}));
}

TEST_F(StagingSweep, NeverFollowsALink) {
  const pid_t gone = ended_pid();
  // A staging name that is a link to a folder elsewhere: the link stays, and so does the folder.
  std::filesystem::create_directory_symlink(outside_, root_ / staging_name(gone, 0));
  // A staged file that is a link to a file elsewhere: the link goes, the file stays.
  const auto linked = root_ / staging_name(gone, 1);
  std::filesystem::create_directory(linked);
  std::filesystem::create_symlink(outside_ / "precious.pdf", linked / STAGED_FILE_NAME);
  // A folder inside is nothing of ours: it and its staging directory stay.
  const auto nested = stage(staging_name(gone, 2));
  std::filesystem::create_directory(nested / "inner");
  write_file(nested / "inner" / "kept.pdf", "kept");

  remove_staging_of_ended_processes(dir_.path() / "cache");

  EXPECT_EQ(left(), (std::set<std::string>{staging_name(gone, 0), staging_name(gone, 2)}));
  EXPECT_TRUE(std::filesystem::is_symlink(root_ / staging_name(gone, 0)));
  EXPECT_EQ(read_file(nested / "inner" / "kept.pdf"), "kept");
  EXPECT_FALSE(std::filesystem::exists(nested / STAGED_FILE_NAME));
  expect_outside_untouched();
}

TEST_F(StagingSweep, ARootThatIsALinkIsLeftAlone) {
  const pid_t gone = ended_pid();
  const auto real_root = dir_.path() / "elsewhere";
  std::filesystem::create_directory(real_root);
  std::filesystem::create_directory(real_root / staging_name(gone, 0));
  std::filesystem::remove(root_);
  std::filesystem::create_directory_symlink(real_root, root_);

  remove_staging_of_ended_processes(dir_.path() / "cache");

  EXPECT_TRUE(std::filesystem::exists(real_root / staging_name(gone, 0)));
}

// Only this user's directories are touched; another user's is told apart by its owner.
TEST_F(StagingSweep, AnotherUsersDirectoryIsLeftAlone) {
  const pid_t gone = ended_pid();
  stage(staging_name(gone, 0));
  stage(staging_name(gone, 1));
  FileCalls calls = system_file_calls();
  const std::string theirs = staging_name(gone, 1);
  calls.fstatat = [&](int dir_fd, const char* name, struct stat* info, int flags) {
    const int result = ::fstatat(dir_fd, name, info, flags);
    if (result == 0 && name == theirs) info->st_uid = ::getuid() + 1;
    return result;
  };
  remove_abandoned_staging(dir_.path() / "cache", &process_has_ended, calls);
  EXPECT_EQ(left(), std::set<std::string>{theirs});
}

// At quit the client removes its own staging, whatever still holds it, and nobody else's.
TEST_F(StagingSweep, AtQuitRemovesOnlyThisProcesssStaging) {
  const pid_t gone = ended_pid();
  stage(staging_name(::getpid(), 3));
  stage(staging_name(::getpid(), 4));
  stage(staging_name(gone, 0));
  stage(staging_name(1, 0));
  remove_own_staging(dir_.path() / "cache");
  EXPECT_EQ(left(), (std::set<std::string>{staging_name(gone, 0), staging_name(1, 0)}));
}

}  // namespace
}  // namespace ostrevan::signed_downloads
