// Staging left behind by a client that ended without its clean-up, removed at the next start,
// and this client's own at quit, without ever following a link; and the hidden copies a client
// that ended during a copy left in the user's folder, removed at the next start only while each
// is still exactly the file its record names.
#include "ostrevan/signed_downloads/staging_sweep.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ostrevan/signed_downloads/copy_record.h"
#include "ostrevan/signed_downloads/staged_pdf.h"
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

class CopySweep : public StagingSweep {
 protected:
  void SetUp() override {
    StagingSweep::SetUp();
    folder_ = dir_.path() / "chosen";
    std::filesystem::create_directory(folder_);
    write_file(folder_ / "minutes.pdf", "the user's minutes");
    staged_ = dir_.path() / "staged.pdf";
    write_file(staged_, "%PDF-1.7 " + std::string(3 * COPY_CHUNK_BYTES, 'x'));
  }

  struct Leftover {
    pid_t pid;
    std::filesystem::path record;
    std::filesystem::path part;
  };

  // A copy whose process ends while it flushes the hidden file, as one cut off by a quit during
  // a slow flush or by a kill.
  Leftover cut_off_copy() {
    const auto before = copy_records();
    const pid_t child = ::fork();
    if (child == 0) {
      FileCalls calls = system_file_calls();
      calls.full_flush = [](int) -> int { ::_exit(0); };
      (void)copy_staged_pdf(staged_, folder_ / "Lease.pdf", root_, calls);
      ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the copy never flushed";
    Leftover leftover{child, {}, {}};
    for (const auto& record : copy_records()) {
      if (!before.contains(record)) leftover.record = root_ / record;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      if (is_temporary_copy_name(entry.path().filename().string())) leftover.part = entry.path();
    }
    EXPECT_FALSE(leftover.record.empty()) << "no record left";
    EXPECT_FALSE(leftover.part.empty()) << "no hidden file left";
    return leftover;
  }

  std::set<std::string> copy_records() const {
    std::set<std::string> names;
    for (const std::string& name : left()) {
      if (name.starts_with(COPY_RECORD_PREFIX)) names.insert(name);
    }
    return names;
  }

  std::set<std::string> in_folder() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::filesystem::path folder_;
  std::filesystem::path staged_;
};

TEST_F(CopySweep, ACopyCutOffByTheEndOfItsProcessIsRemovedAtTheNextStart) {
  const Leftover leftover = cut_off_copy();
  const auto part = leftover.part.filename().string();
  EXPECT_EQ(in_folder(), (std::set<std::string>{"minutes.pdf", part}));

  remove_copies_of_ended_processes(dir_.path() / "cache");

  EXPECT_EQ(in_folder(), std::set<std::string>{"minutes.pdf"});
  EXPECT_TRUE(copy_records().empty());
  EXPECT_EQ(read_file(folder_ / "minutes.pdf"), "the user's minutes");
}

// Process ids come round again: a record under the starting process's own id is an earlier
// process's, and it would have the quit tell of a copy it never began.
TEST_F(CopySweep, AtStartARecordUnderThisProcesssOwnIdIsAnEarlierOnesAndGoes) {
  const Leftover leftover = cut_off_copy();
  const std::string record = leftover.record.filename().string();
  const std::string own_name = std::string(COPY_RECORD_PREFIX) + std::to_string(::getpid()) +
                               record.substr(record.rfind('-'));
  std::filesystem::rename(leftover.record, root_ / own_name);
  ASSERT_EQ(count_own_copy_records(dir_.path() / "cache"), 1U);

  remove_copies_of_ended_processes(dir_.path() / "cache");

  EXPECT_EQ(in_folder(), std::set<std::string>{"minutes.pdf"});
  EXPECT_TRUE(copy_records().empty());
  EXPECT_EQ(count_own_copy_records(dir_.path() / "cache"), 0U);
}

// A record is only a pointer: whatever it points at that is not exactly the hidden file it
// recorded stays, and so does a record that is not this user's own, or whose process runs.
TEST_F(CopySweep, RemovesNothingButTheExactRecordedFile) {
  struct Case {
    std::string what;
    std::function<void(const Leftover&, FileCalls&)> change;
    bool part_stays;
    bool record_stays;
  };
  const auto other_owner = [](FileCalls& calls, std::filesystem::path path) {
    calls.fstatat = [path = std::move(path)](int dir_fd, const char* name, struct stat* info,
                                             int flags) {
      const int result = ::fstatat(dir_fd, name, info, flags);
      if (result == 0 && name == path.filename().string()) info->st_uid = ::getuid() + 1;
      return result;
    };
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](const Leftover&, FileCalls&) {}, false, false},
      {"the hidden file replaced by another of its name",
       [](const Leftover& l, FileCalls&) {
         // Made before the old one goes, so that it cannot get the old one's inode.
         const auto other = l.part.parent_path() / "other";
         write_file(other, "%PDF-1.7 someone else's");
         std::filesystem::rename(other, l.part);
       },
       true, false},
      {"a link at the hidden file's name",
       [&](const Leftover& l, FileCalls&) {
         const auto link = l.part.parent_path() / "link";
         std::filesystem::create_symlink(folder_ / "minutes.pdf", link);
         std::filesystem::rename(link, l.part);
       },
       true, false},
      {"the folder moved away, another with the same file in its place",
       [&](const Leftover& l, FileCalls&) {
         const auto moved = dir_.path() / "moved";
         std::filesystem::rename(folder_, moved);
         std::filesystem::create_directory(folder_);
         std::filesystem::create_hard_link(moved / l.part.filename(), l.part);
         std::filesystem::rename(moved / "minutes.pdf", folder_ / "minutes.pdf");
         std::filesystem::remove(moved / l.part.filename());
         std::filesystem::remove(moved);
       },
       true, false},
      {"a hidden file of another user",
       [&](const Leftover& l, FileCalls& calls) { other_owner(calls, l.part); }, true, false},
      {"a hidden file that is a directory now",
       [](const Leftover& l, FileCalls&) {
         std::filesystem::remove(l.part);
         std::filesystem::create_directory(l.part);
       },
       true, false},
      {"a record cut off before the file's identity",
       [](const Leftover& l, FileCalls&) {
         auto record = parse_copy_record(read_file(l.record));
         ASSERT_TRUE(record);
         record->file.reset();
         std::filesystem::resize_file(l.record, serialize_copy_record(*record).size());
       },
       true, false},
      {"a record of another user",
       [&](const Leftover& l, FileCalls& calls) { other_owner(calls, l.record); }, true, true},
      {"a record that is a link to the record",
       [&](const Leftover& l, FileCalls&) {
         std::filesystem::rename(l.record, outside_ / "record");
         std::filesystem::create_symlink(outside_ / "record", l.record);
       },
       true, true},
      {"a record that is a FIFO",
       [](const Leftover& l, FileCalls&) {
         std::filesystem::remove(l.record);
         ASSERT_EQ(::mkfifo(l.record.c_str(), 0600), 0);
       },
       true, true},
      {"a record naming the user's own file",
       [&](const Leftover& l, FileCalls&) {
         auto record = parse_copy_record(read_file(l.record));
         ASSERT_TRUE(record);
         struct stat info {};
         ASSERT_EQ(::stat((folder_ / "minutes.pdf").c_str(), &info), 0);
         record->name = "minutes.pdf";
         record->file = FileIdentity{info.st_dev, info.st_ino};
         write_file(l.record, serialize_copy_record(*record));
       },
       true, false},
      {"a record of a process that runs",
       [&](const Leftover& l, FileCalls&) {
         const auto name = l.record.filename().string();
         std::filesystem::rename(l.record, root_ / ("copy-1" + name.substr(name.rfind('-'))));
       },
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Leftover leftover = cut_off_copy();
    FileCalls calls = system_file_calls();
    c.change(leftover, calls);
    const auto folder_before = in_folder();
    const auto records_before = left().size();

    remove_abandoned_copies(dir_.path() / "cache", &process_has_ended, calls);

    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(leftover.part)),
              c.part_stays);
    EXPECT_EQ(left().size(), records_before - (c.record_stays ? 0 : 1));
    auto expected = folder_before;
    if (!c.part_stays) expected.erase(leftover.part.filename().string());
    EXPECT_EQ(in_folder(), expected) << "nothing but the hidden file goes";
    EXPECT_EQ(read_file(folder_ / "minutes.pdf"), "the user's minutes");
    expect_outside_untouched();
    // A clean slate for the next case.
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      if (entry.path().filename() != "minutes.pdf") std::filesystem::remove_all(entry.path());
    }
    for (const auto& name : left()) std::filesystem::remove(root_ / name);
    std::filesystem::remove(outside_ / "record");
  }
}

// What the quit counts to tell of copies it cut off: this process's records, nobody else's.
TEST_F(CopySweep, CountsOnlyThisProcesssRecords) {
  const std::string own = std::string(COPY_RECORD_PREFIX) + std::to_string(::getpid()) + "-";
  for (const std::string& name :
       {own + "1f", own + "2a", std::string(COPY_RECORD_PREFIX) + "1-3b", own + "zz"}) {
    write_file(root_ / name, "");
  }
  EXPECT_EQ(count_own_copy_records(dir_.path() / "cache"), 2U);
}

}  // namespace
}  // namespace ostrevan::signed_downloads
