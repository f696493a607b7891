// Validation of the staged file and the no-overwrite copy, with faults injected under the file
// calls.
#include "ostrevan/signed_downloads/staged_pdf.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ostrevan/signed_downloads/copy_record.h"
#include "test_files.h"

namespace ostrevan::signed_downloads {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
using testing::write_pdf_of_size;

// A small document that starts with the "%PDF-" magic; it serves as a good target in the link
// cases below.
constexpr std::string_view kPdf = "%PDF-1.7\n1 0 obj << >> endobj\ntrailer\n%%EOF\n";

// A document of several copy chunks, with bytes that differ chunk to chunk.
std::string multi_chunk_pdf() {
  // Starting from kPdf keeps the magic at the front, so the result passes validation and only its
  // length and bytes matter.
  std::string bytes(kPdf);
  // The loop stops at five copy chunks plus 123 bytes, so the last chunk is a partial one and a
  // copy must handle a short final read.
  for (std::size_t i = 0; bytes.size() < 5 * COPY_CHUNK_BYTES + 123; ++i) {
    // i * 31 % 251 spreads the bytes over 0..250 (i = 0 gives 0, i = 1 gives 31, i = 9 gives 279 %
    // 251 = 28), so a chunk that is dropped, repeated or reordered changes the copied bytes and
    // fails the comparison.
    bytes += static_cast<char>(i * 31 % 251);
  }
  return bytes;
}

// The size bounds are inclusive: the 8-byte "%PDF-1.7" and a file of exactly MAX_SIGNED_PDF_BYTES
// are accepted, while 7 bytes and one byte over the limit are refused.
TEST(ValidateStagedPdf, AcceptsOnlyARegularFileOfTheRightSizeAndMagic) {
  TempDir dir;
  struct Case {
    std::string what;
    std::function<void(const std::filesystem::path&)> make;
    bool accepted;
  };
  // Each case builds whatever belongs at one path, and `accepted` says whether validation must
  // succeed there.
  const std::vector<Case> cases = {
      {"8 bytes", [](auto& p) { write_file(p, "%PDF-1.7"); }, true},
      {"32 MiB", [](auto& p) { write_pdf_of_size(p, MAX_SIGNED_PDF_BYTES); }, true},
      {"7 bytes", [](auto& p) { write_file(p, "%PDF-1."); }, false},
      {"32 MiB and a byte", [](auto& p) { write_pdf_of_size(p, MAX_SIGNED_PDF_BYTES + 1); }, false},
      {"other magic", [](auto& p) { write_file(p, "%PDX-1.7 not a pdf"); }, false},
      {"html", [](auto& p) { write_file(p, "<html>%PDF-</html>"); }, false},
      {"missing", [](auto&) {}, false},
      {"directory", [](auto& p) { std::filesystem::create_directory(p); }, false},
      {"fifo", [](auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
      {"symlink to a good pdf",
       [&](auto& p) {
         // The link's target is a good document, so the only thing that can make this case fail is
         // the link itself, which validation must not follow.
         write_file(dir.path() / "real.pdf", kPdf);
         std::filesystem::create_symlink(dir.path() / "real.pdf", p);
       },
       false},
  };
  // The counter gives each case its own path (staged-0, staged-1, ...), so a directory or FIFO
  // left by an earlier case cannot affect a later one.
  int n = 0;
  for (const Case& c : cases) {
    const auto staged = dir.path() / ("staged-" + std::to_string(n++));
    c.make(staged);
    // The result holds the validated size on success and an error otherwise.
    auto size = validate_staged_pdf(staged);
    EXPECT_EQ(size.ok(), c.accepted) << c.what;
    if (size.ok()) {
      // An accepted file must report its size on disk; for example, the 8-byte case must yield 8.
      EXPECT_EQ(size.value(), std::filesystem::file_size(staged)) << c.what;
    }
  }
}

// A fault put under the file calls of one copy.
struct FileFault {
  // Label printed with each failed expectation, so that the faulted case can be identified.
  std::string what;
  // Replaces one or more members of a FileCalls, which starts as the system's calls.
  std::function<void(FileCalls&)> fault;
};

// Every test gets a fresh temporary folder holding the staged artifact.pdf with multi_chunk_pdf
// bytes, an empty "out" folder for the destination, and an empty records folder.
class CopyStagedPdf : public ::testing::Test {
 protected:
  void SetUp() override {
    staged_ = dir_.path() / "artifact.pdf";
    // The destination name contains spaces and a non-ASCII dash, so the copy is exercised with a
    // name that is not plain ASCII.
    destination_ = dir_.path() / "out" / "Lease \u2014 Signed.pdf";
    records_ = dir_.path() / "records";
    std::filesystem::create_directory(dir_.path() / "out");
    std::filesystem::create_directory(records_);
    bytes_ = multi_chunk_pdf();
    write_file(staged_, bytes_);
  }

  // Entries of the destination directory; a failed copy must leave it as it was.
  std::vector<std::string> destination_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "out")) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // A copy of the staged file to the destination under the system's file calls and `fault`.
  platform::Result<std::uint64_t> copy_under(const FileFault& fault) const {
    // A fresh set of calls on each invocation, so one case's fault never carries into the next
    // case or into calls_.
    FileCalls calls = system_file_calls();
    fault.fault(calls);
    // Copies with the three paths from SetUp and the faulted calls; the caller checks the Result.
    return copy_staged_pdf(staged_, destination_, records_, calls);
  }

  TempDir dir_;
  std::filesystem::path staged_;
  std::filesystem::path destination_;
  std::filesystem::path records_;
  std::string bytes_;
  // Tests that patch calls directly change this member; it starts as the unmodified system calls.
  FileCalls calls_ = system_file_calls();
};

TEST_F(CopyStagedPdf, CopiesTheExactBytesAndFlushesFileAndDirectory) {
  std::vector<int> flushed;
  int directory_syncs = 0;
  // Records every fd given a full flush, so the test can check that the file is flushed exactly
  // once.
  calls_.full_flush = [&](int fd) {
    flushed.push_back(fd);
    return ::fsync(fd);
  };
  // Only fsync calls on a directory are counted; fstat on the fd tells a directory from a file.
  calls_.fsync = [&](int fd) {
    struct stat info {};
    ::fstat(fd, &info);
    if (S_ISDIR(info.st_mode)) ++directory_syncs;
    return ::fsync(fd);
  };
  // Fixing the mask at 022 makes the expected 0644 independent of the runner's own mask. The old
  // mask is restored right after the copy so later tests see it unchanged.
  const mode_t mask = ::umask(022);
  auto copied = copy_staged_pdf(staged_, destination_, records_, calls_);
  ::umask(mask);
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(copied.value(), bytes_.size());
  EXPECT_EQ(read_file(destination_), bytes_);
  // One full flush means one file (the copy) is flushed, and one directory fsync means the folder
  // entry is flushed once as well.
  EXPECT_EQ(flushed.size(), 1U);
  EXPECT_EQ(directory_syncs, 1);
  EXPECT_EQ(std::filesystem::status(destination_).permissions(), std::filesystem::perms(0644));
}

TEST_F(CopyStagedPdf, RepeatsInterruptedAndShortCalls) {
  int reads = 0;
  int writes = 0;
  calls_.read = [&](int fd, void* buffer, size_t size) -> ssize_t {
    // Calls 1, 4, 7 and so on fail with EINTR; the others return at most 1000 bytes. The copy must
    // retry the interrupted calls and keep reading after short results.
    if (++reads % 3 == 1) return errno = EINTR, -1;
    return ::read(fd, buffer, std::min<size_t>(size, 1000));
  };
  calls_.write = [&](int fd, const void* buffer, size_t size) -> ssize_t {
    // Every odd-numbered write fails with EINTR and each even one accepts at most 77 bytes, so a
    // single chunk takes many writes. Any byte skipped or written twice would break the comparison
    // below.
    if (++writes % 2 == 1) return errno = EINTR, -1;
    return ::write(fd, buffer, std::min<size_t>(size, 77));
  };
  auto copied = copy_staged_pdf(staged_, destination_, records_, calls_);
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(read_file(destination_), bytes_);
}

TEST_F(CopyStagedPdf, NeverReplacesWhatIsAtTheDestination) {
  // theirs.pdf is the target of the link cases; its bytes must survive every refused copy.
  write_file(dir_.path() / "out" / "theirs.pdf", "their bytes");
  struct Case {
    std::string what;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"a file", [&] { write_file(destination_, "the user's own file"); }},
      {"a link to a file",
       [&] { std::filesystem::create_symlink(dir_.path() / "out" / "theirs.pdf", destination_); }},
      {"a dangling link",
       [&] { std::filesystem::create_symlink(dir_.path() / "out" / "nowhere.pdf", destination_); }},
      {"a directory", [&] { std::filesystem::create_directory(destination_); }},
  };
  for (const Case& c : cases) {
    c.make();
    // The folder listing taken before the copy must equal the one after it, which shows that no
    // hidden or partial file is left beside the existing entry.
    const auto before = destination_entries();
    auto copied = copy_staged_pdf(staged_, destination_, records_, calls_);
    ASSERT_FALSE(copied) << c.what;
    // The refusal must come as already_exists, so the caller can tell the user the name is taken.
    EXPECT_EQ(copied.error().kind, platform::ErrorKind::already_exists) << c.what;
    EXPECT_EQ(destination_entries(), before) << c.what;
    EXPECT_EQ(read_file(dir_.path() / "out" / "theirs.pdf"), "their bytes") << c.what;
    // remove_all removes a link itself and does not touch its target, so theirs.pdf survives while
    // the destination is cleared for the next case.
    std::filesystem::remove_all(destination_);
  }
  // The result of this copy is ignored: whatever the copy returns, the existing file's contents
  // must stay as they were.
  write_file(destination_, "the user's own file");
  (void)copy_staged_pdf(staged_, destination_, records_, calls_);
  EXPECT_EQ(read_file(destination_), "the user's own file");
}

TEST_F(CopyStagedPdf, ASymlinkAtTheStagedPathIsNotFollowed) {
  write_file(dir_.path() / "elsewhere.pdf", kPdf);
  // The regular staged file is replaced by a link to a good document, so only the link can be the
  // cause of the refusal.
  std::filesystem::remove(staged_);
  std::filesystem::create_symlink(dir_.path() / "elsewhere.pdf", staged_);
  auto copied = copy_staged_pdf(staged_, destination_, records_, calls_);
  EXPECT_FALSE(copied);
  // A refused copy must not create the destination at all.
  EXPECT_FALSE(std::filesystem::exists(destination_));
}

// The staged file changes after it was judged: the copy finds a length other than the one it
// judged, so it fails and leaves no partial file behind.
TEST_F(CopyStagedPdf, AFileThatChangesDuringTheCopyFailsAndLeavesNothing) {
  struct Case {
    std::string what;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"grows", [&] { std::filesystem::resize_file(staged_, bytes_.size() + 10); }},
      {"shrinks", [&] { std::filesystem::resize_file(staged_, COPY_CHUNK_BYTES + 5); }},
      {"grows past the limit",
       [&] { std::filesystem::resize_file(staged_, MAX_SIGNED_PDF_BYTES + 4096); }},
  };
  for (const Case& c : cases) {
    // Rewriting the staged file restores its original length, because the previous case resized
    // it.
    write_file(staged_, bytes_);
    int reads = 0;
    // The change happens on the second read, after the copy has already taken the length and read
    // one chunk.
    calls_.read = [&](int fd, void* buffer, size_t size) {
      // reads is declared inside the loop and captured by reference, so each case counts from
      // zero.
      if (reads++ == 1) c.change();
      return ::read(fd, buffer, size);
    };
    auto copied = copy_staged_pdf(staged_, destination_, records_, calls_);
    ASSERT_FALSE(copied) << c.what;
    // Growth past MAX_SIGNED_PDF_BYTES is reported as INCOMPLETE_COPY as well, the same error as
    // any other length mismatch.
    EXPECT_EQ(copied.error().message, INCOMPLETE_COPY) << c.what;
    EXPECT_TRUE(destination_entries().empty()) << c.what;
  }
}

TEST_F(CopyStagedPdf, AFailedReadWriteOrFlushRemovesThePartialDestination) {
  const std::vector<FileFault> cases = {
      {"ENOSPC after two chunks",
       [](FileCalls& calls) {
         calls.write = [n = 0](int fd, const void* buffer, size_t size) mutable -> ssize_t {
           // The first two writes succeed and the third fails with ENOSPC, so some bytes are
           // already on disk when the copy fails.
           if (n++ == 2) return errno = ENOSPC, -1;
           return ::write(fd, buffer, size);
         };
       }},
      {"a write that accepts nothing",
       [](FileCalls& calls) {
         calls.write = [n = 0](int fd, const void* buffer, size_t size) mutable -> ssize_t {
           // A write that returns 0 with no error must end the copy rather than be retried
           // forever; the writes around it accept at most 100 bytes each.
           if (n++ == 1) return 0;
           return ::write(fd, buffer, std::min<size_t>(size, 100));
         };
       }},
      {"a read error",
       [](FileCalls& calls) {
         calls.read = [n = 0](int fd, void* buffer, size_t size) mutable -> ssize_t {
           // The fourth read fails with EIO, after three chunks have already been read.
           if (n++ == 3) return errno = EIO, -1;
           return ::read(fd, buffer, size);
         };
       }},
      {"the file flush",
       [](FileCalls& calls) { calls.full_flush = [](int) { return errno = EIO, -1; }; }},
      {"the rename",
       [](FileCalls& calls) {
         calls.rename_noreplace = [](int, const char*, const char*) { return errno = EIO, -1; };
       }},
      {"the link where the rename cannot refuse to replace",
       [](FileCalls& calls) {
         // EINVAL from the no-replace rename sends the copy to the hard-link road (see the link
         // test below). A link that then fails with EIO must fail the copy; it does not fall
         // through to filling the name.
         calls.rename_noreplace = [](int, const char*, const char*) { return errno = EINVAL, -1; };
         calls.linkat = [](int, const char*, const char*) { return errno = EIO, -1; };
       }},
  };
  for (const FileFault& c : cases) {
    auto copied = copy_under(c);
    ASSERT_FALSE(copied) << c.what;
    // Nothing was at the name, so the failure must not be reported as already_exists.
    EXPECT_NE(copied.error().kind, platform::ErrorKind::already_exists) << c.what;
    EXPECT_TRUE(destination_entries().empty()) << c.what;
    // The staged file must stay intact, so the download can be copied again.
    EXPECT_EQ(read_file(staged_), bytes_) << c.what;
    // The record exists only while the hidden file exists, so it must be gone after any failure.
    EXPECT_TRUE(std::filesystem::is_empty(records_)) << c.what << ": the record outlived the copy";
  }
}

TEST_F(CopyStagedPdf, ClosesEveryDescriptorItOpens) {
  std::vector<int> open_fds;
  // Every fd opened through open or openat is tracked, and close removes it again; any fd still
  // left at the end was never closed.
  calls_.open = [&](const char* path, int flags, mode_t mode) {
    const int fd = ::open(path, flags, mode);
    if (fd >= 0) open_fds.push_back(fd);
    return fd;
  };
  calls_.openat = [&](int dir_fd, const char* name, int flags, mode_t mode) {
    const int fd = ::openat(dir_fd, name, flags, mode);
    if (fd >= 0) open_fds.push_back(fd);
    return fd;
  };
  calls_.close = [&](int fd) {
    std::erase(open_fds, fd);
    return ::close(fd);
  };
  ASSERT_TRUE(copy_staged_pdf(staged_, destination_, records_, calls_));
  EXPECT_TRUE(open_fds.empty());
  // The first copy now occupies the name, so this call takes the refusal path. That path must
  // close its descriptors too.
  ASSERT_FALSE(copy_staged_pdf(staged_, destination_, records_, calls_));  // exists now
  EXPECT_TRUE(open_fds.empty());
}

// The chosen name never holds less than the whole, flushed copy: while bytes are written and
// until the file is flushed, nothing is there, and afterwards nothing but it.
TEST_F(CopyStagedPdf, TheChosenNameOnlyEverHoldsTheWholeFlushedCopy) {
  bool seen_while_writing = false;
  bool flushed = false;
  calls_.write = [&](int fd, const void* buffer, size_t size) {
    // symlink_status makes a dangling link count as present too. The name is checked on every
    // write and at the flush.
    seen_while_writing |= std::filesystem::exists(std::filesystem::symlink_status(destination_));
    return ::write(fd, buffer, size);
  };
  calls_.full_flush = [&](int fd) {
    seen_while_writing |= std::filesystem::exists(std::filesystem::symlink_status(destination_));
    flushed = true;
    return ::fsync(fd);
  };
  calls_.rename_noreplace = [&](int dir_fd, const char* from, const char* to) {
    // The rename hook checks that the flush came first, then performs the real no-replace rename
    // within the same directory fd.
    EXPECT_TRUE(flushed) << "named before it was flushed";
    return ::renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE);
  };
  ASSERT_TRUE(copy_staged_pdf(staged_, destination_, records_, calls_));
  EXPECT_FALSE(seen_while_writing);
  EXPECT_EQ(read_file(destination_), bytes_);
  // Only the chosen name is left in the folder, so the hidden name was consumed by the rename.
  EXPECT_EQ(destination_entries(), std::vector<std::string>{destination_.filename().string()});
}

// A file system whose rename cannot refuse to replace gets a hard link instead, which refuses
// just the same.
TEST_F(CopyStagedPdf, WithoutANoReplaceRenameAHardLinkTakesTheName) {
  // EINVAL from the no-replace rename leads to the hard-link road.
  calls_.rename_noreplace = [](int, const char*, const char*) { return errno = EINVAL, -1; };
  ASSERT_TRUE(copy_staged_pdf(staged_, destination_, records_, calls_));
  EXPECT_EQ(read_file(destination_), bytes_);
  EXPECT_EQ(destination_entries(), std::vector<std::string>{destination_.filename().string()});
  // A link count of 1 shows that the hidden name was unlinked after the chosen name was linked.
  EXPECT_EQ(std::filesystem::hard_link_count(destination_), 1U);

  const auto second = dir_.path() / "out" / "second.pdf";
  write_file(second, "the user's own file");
  // Copying onto an existing name must be refused by the link just as it is by the rename.
  auto copied = copy_staged_pdf(staged_, second, records_, calls_);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().kind, platform::ErrorKind::already_exists);
  EXPECT_EQ(read_file(second), "the user's own file");
  // The folder holds two entries, the first copy and second.pdf, so the refused copy left no
  // hidden file behind.
  EXPECT_EQ(destination_entries().size(), 2U);
}

// A file system with neither a no-replace rename nor hard links (some network shares, FAT on a
// stick) has each refuse in its own words; the chosen name is then made new and filled.
TEST_F(CopyStagedPdf, WithoutRenameOrLinkTheChosenNameIsMadeNewAndFilled) {
  struct Case {
    int rename_error;
    int link_error;
  };
  // Each pair is the rename error and then the link error. Each pair must lead to the road that
  // creates the chosen name as new and fills it.
  const std::vector<Case> cases = {
      {EINVAL, EPERM}, {EINVAL, ENOTSUP}, {ENOSYS, EOPNOTSUPP}, {ENOTSUP, EINVAL}, {EPERM, EPERM}};
  for (const Case& c : cases) {
    const std::string what =
        std::string(std::strerror(c.rename_error)) + " then " + std::strerror(c.link_error);
    // These lambdas capture c by reference, so each iteration installs that case's pair of errors.
    calls_.rename_noreplace = [&](int, const char*, const char*) {
      return errno = c.rename_error, -1;
    };
    calls_.linkat = [&](int, const char*, const char*) { return errno = c.link_error, -1; };
    int flushes = 0;
    calls_.full_flush = [&](int fd) {
      ++flushes;
      return ::fsync(fd);
    };
    auto copied = copy_staged_pdf(staged_, destination_, records_, calls_);
    ASSERT_TRUE(copied) << what << ": " << copied.error().message;
    EXPECT_EQ(read_file(destination_), bytes_) << what;
    EXPECT_EQ(destination_entries(), std::vector<std::string>{destination_.filename().string()})
        << what;
    // On this road there are two full flushes: the hidden copy is flushed, and then the chosen
    // name after it is filled.
    EXPECT_EQ(flushes, 2) << what << ": the hidden copy and the chosen name are both flushed";

    // An existing name is refused there too, a link at it included, and stays as it was.
    write_file(dir_.path() / "out" / "theirs.pdf", "their bytes");
    std::filesystem::create_symlink(dir_.path() / "out" / "theirs.pdf",
                                    dir_.path() / "out" / "link.pdf");
    // link.pdf is a link to an existing file, and the last name is the copy just made; the copy
    // must refuse all three.
    for (const char* taken : {"theirs.pdf", "link.pdf", "Lease \u2014 Signed.pdf"}) {
      auto refused = copy_staged_pdf(staged_, dir_.path() / "out" / taken, records_, calls_);
      ASSERT_FALSE(refused) << what << ": " << taken;
      EXPECT_EQ(refused.error().kind, platform::ErrorKind::already_exists) << what << ": " << taken;
    }
    EXPECT_EQ(read_file(dir_.path() / "out" / "theirs.pdf"), "their bytes") << what;
    EXPECT_EQ(read_file(destination_), bytes_) << what;
    // The three entries are theirs.pdf, link.pdf and the first copy, so no refused copy left
    // anything behind.
    EXPECT_EQ(destination_entries().size(), 3U) << what;
    // The folder is emptied so the next pair of errors starts from a clean folder.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "out")) {
      std::filesystem::remove(entry.path());
    }
  }
}

// On that road the chosen name holds a partial copy for a while: whatever ends the copy there
// early takes the name away again, and the hidden copy with it.
TEST_F(CopyStagedPdf, AFailedOrStoppedFillOfTheChosenNameLeavesNothing) {
  struct Case {
    std::string what;
    // `chosen` is passed as a reference, so the fault lambdas see the fd stored by the openat hook
    // after the chosen name is opened.
    std::function<void(FileCalls&, const int& chosen, bool& stop)> fault;
  };
  const std::vector<Case> cases = {
      {"ENOSPC in the chosen name",
       [](FileCalls& calls, const int& chosen, bool&) {
         calls.write = [&chosen, n = 0](int fd, const void* buffer,
                                        size_t size) mutable -> ssize_t {
           // Only writes to the chosen name's fd are counted, and the third such write fails with
           // ENOSPC.
           if (fd == chosen && n++ == 2) return errno = ENOSPC, -1;
           return ::write(fd, buffer, size);
         };
       }},
      {"its flush",
       [](FileCalls& calls, const int& chosen, bool&) {
         calls.full_flush = [&chosen](int fd) {
           if (fd == chosen) return errno = EIO, -1;
           return ::fsync(fd);
         };
       }},
      {"a read of the hidden copy",
       [](FileCalls& calls, const int&, bool&) {
         calls.pread = [n = 0](int fd, void* buffer, size_t size, off_t offset) mutable -> ssize_t {
           // Reads at offset 0 are not counted; of the reads at later offsets, the first passes
           // and the second fails with EIO.
           if (offset > 0 && n++ == 1) return errno = EIO, -1;
           return ::pread(fd, buffer, size, offset);
         };
       }},
      {"a stop (the client quits)",
       [](FileCalls& calls, const int& chosen, bool& stop) {
         calls.write = [&chosen, &stop](int fd, const void* buffer, size_t size) {
           // The first write to the chosen name sets stop, so the stop check passed to the copy
           // below reports a stop while the name is only partly filled.
           if (fd == chosen) stop = true;
           return ::write(fd, buffer, size);
         };
       }},
  };
  for (const Case& c : cases) {
    FileCalls calls = system_file_calls();
    // The rename and link errors together force the fill road for every case.
    calls.rename_noreplace = [](int, const char*, const char*) { return errno = EINVAL, -1; };
    calls.linkat = [](int, const char*, const char*) { return errno = EPERM, -1; };
    int chosen = -1;
    calls.openat = [&](int dir_fd, const char* name, int flags, mode_t mode) {
      const int fd = ::openat(dir_fd, name, flags, mode);
      // Records the fd of the opened chosen name; it stays -1 if the copy never opens that name.
      if (name == destination_.filename().string()) chosen = fd;
      return fd;
    };
    bool stop = false;
    c.fault(calls, chosen, stop);
    auto copied = copy_staged_pdf(staged_, destination_, records_, calls, [&] { return stop; });
    ASSERT_FALSE(copied) << c.what;
    // A chosen fd shows that the failure came on the fill road, after the name had been made.
    EXPECT_NE(chosen, -1) << c.what << ": the chosen name was never made";
    EXPECT_NE(copied.error().kind, platform::ErrorKind::already_exists) << c.what;
    EXPECT_TRUE(destination_entries().empty()) << c.what;
  }
}

// While the hidden file exists, a record beside the staging names it: the folder as it was
// opened, the name, and once it is made the file's device and inode. The record is written
// before the file exists and is gone once the hidden file is.
TEST_F(CopyStagedPdf, RecordsTheHiddenFileForExactlyAsLongAsItExists) {
  std::vector<std::string> names_before_creation;
  calls_.openat = [&](int dir_fd, const char* name, int flags, mode_t mode) {
    // At the moment the hidden file is created, the records folder is read, and any record found
    // must already name the file without its identity.
    if (is_temporary_copy_name(name) && (flags & O_CREAT) != 0) {
      for (const auto& entry : std::filesystem::directory_iterator(records_)) {
        if (const auto record = parse_copy_record(read_file(entry.path()))) {
          names_before_creation.push_back(record->name);
          EXPECT_FALSE(record->file) << "an identity before the file exists";
        }
      }
    }
    return ::openat(dir_fd, name, flags, mode);
  };
  std::optional<CopyRecordContents> while_flushing;
  calls_.full_flush = [&](int fd) {
    std::vector<std::filesystem::path> records;
    for (const auto& entry : std::filesystem::directory_iterator(records_)) {
      records.push_back(entry.path());
    }
    // At the flush there must be exactly one record, named after COPY_RECORD_PREFIX and this
    // process's id, and readable only by its owner (mode 0600).
    EXPECT_EQ(records.size(), 1U);
    if (records.size() == 1) {
      EXPECT_TRUE(records[0].filename().string().starts_with(std::string(COPY_RECORD_PREFIX) +
                                                             std::to_string(::getpid()) + "-"));
      EXPECT_EQ(std::filesystem::status(records[0]).permissions(), std::filesystem::perms(0600));
      while_flushing = parse_copy_record(read_file(records[0]));
    }
    return ::fsync(fd);
  };
  ASSERT_TRUE(copy_staged_pdf(staged_, destination_, records_, calls_));
  ASSERT_TRUE(while_flushing);
  // The single record seen before creation must name the same hidden file as the record read at
  // the flush.
  EXPECT_EQ(names_before_creation, std::vector<std::string>{while_flushing->name});
  EXPECT_EQ(while_flushing->folder, (dir_.path() / "out").string());
  struct stat folder {};
  ASSERT_EQ(::stat((dir_.path() / "out").c_str(), &folder), 0);
  // The folder identity is the device and inode of the folder as stat reports them.
  EXPECT_EQ(while_flushing->folder_identity, (FileIdentity{folder.st_dev, folder.st_ino}));
  struct stat saved {};
  ASSERT_EQ(::stat(destination_.c_str(), &saved), 0);
  ASSERT_TRUE(while_flushing->file);
  // The recorded identity must equal the saved file's, which shows the inode that got the name is
  // the one recorded.
  EXPECT_EQ(*while_flushing->file, (FileIdentity{saved.st_dev, saved.st_ino}))
      << "the recorded file is the one that took the name";
  // After a successful copy the record is removed.
  EXPECT_TRUE(std::filesystem::is_empty(records_));
}

// No record, no hidden file: a copy that could leave one behind without a way back to it is not
// begun.
TEST_F(CopyStagedPdf, ACopyThatCannotBeRecordedWritesNothing) {
  const std::vector<FileFault> cases = {
      {"no record folder", [&](FileCalls&) { std::filesystem::remove(records_); }},
      {"the record cannot be written",
       [](FileCalls& calls) {
         // Every pwrite fails, so the record can never be written.
         calls.pwrite = [](int, const void*, size_t, off_t) { return errno = ENOSPC, -1; };
       }},
      {"the file's identity cannot be written",
       [](FileCalls& calls) {
         calls.pwrite = [n = 0](int fd, const void* buffer, size_t size, off_t at) mutable {
           // Only the second pwrite fails, the one the case's label says carries the file's
           // identity.
           if (n++ == 1) return errno = EIO, ssize_t{-1};
           return ::pwrite(fd, buffer, size, at);
         };
       }},
  };
  for (const FileFault& c : cases) {
    // The first case deletes the records folder, so it is made again before each case.
    std::filesystem::create_directories(records_);
    auto copied = copy_under(c);
    ASSERT_FALSE(copied) << c.what;
    EXPECT_TRUE(destination_entries().empty()) << c.what;
    // The folder may be missing after the "no record folder" case; only a folder that exists is
    // checked for emptiness.
    if (std::filesystem::exists(records_)) {
      EXPECT_TRUE(std::filesystem::is_empty(records_)) << c.what;
    }
  }
}

// A record cut off while it is written never names a file it has not fully recorded: each
// prefix of a record reads as nothing, as the place without the file, or as the whole record.
TEST(CopyRecordFormat, APrefixNeverReadsAsAnotherFile) {
  // The folder contains a newline, so the format must carry any byte in a path.
  const CopyRecordContents whole{.folder = "/home/user/Documents/odd\nname",
                                 .folder_identity = {2049, 131072},
                                 .name = ".ostrevan-9f3a01bc.part",
                                 .file = FileIdentity{2049, 1312814}};
  const std::string bytes = serialize_copy_record(whole);
  ASSERT_TRUE(parse_copy_record(bytes));
  EXPECT_EQ(parse_copy_record(bytes)->file, whole.file);
  // Each strict prefix either fails to parse or gives the same folder and name. Its file identity
  // is either absent or whole, so a cut-off 1312814 such as 131281 never reads as another inode.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    const auto read = parse_copy_record(std::string_view(bytes).substr(0, length));
    if (!read) continue;
    EXPECT_EQ(read->folder, whole.folder) << length;
    EXPECT_EQ(read->name, whole.name) << length;
    EXPECT_TRUE(!read->file || *read->file == *whole.file) << length;
  }
}

TEST(CopyRecordFormat, RefusesWhatTheCopyNeverWrites) {
  // A record that parses as it stands; each case changes one field to something the parser must
  // refuse.
  const CopyRecordContents good{.folder = "/home/user",
                                .folder_identity = {1, 2},
                                .name = ".ostrevan-1.part",
                                .file = FileIdentity{1, 3}};
  struct Case {
    std::string what;
    std::function<void(CopyRecordContents&)> change;
  };
  const std::vector<Case> cases = {
      {"a relative folder", [](auto& r) { r.folder = "home/user"; }},
      {"an empty folder", [](auto& r) { r.folder.clear(); }},
      {"a name with a folder in it", [](auto& r) { r.name = "../.ostrevan-1.part"; }},
      {"a user's file", [](auto& r) { r.name = "Lease \u2014 Signed.pdf"; }},
      {"a parent", [](auto& r) { r.name = ".."; }},
      {"upper-case digits", [](auto& r) { r.name = ".ostrevan-ABC.part"; }},
      {"too many digits", [](auto& r) { r.name = ".ostrevan-123456789.part"; }},
      {"no digits", [](auto& r) { r.name = ".ostrevan-.part"; }},
  };
  for (const Case& c : cases) {
    CopyRecordContents changed = good;
    c.change(changed);
    EXPECT_FALSE(parse_copy_record(serialize_copy_record(changed))) << c.what;
  }
  const std::string bytes = serialize_copy_record(good);
  // Everything before the first NUL is replaced with another header, and the parser must refuse
  // it.
  EXPECT_FALSE(parse_copy_record("ostrevan-copy-2" + bytes.substr(bytes.find('\0'))))
      << "another form";
  std::string huge = bytes;
  // Inserting MAX_COPY_RECORD_BYTES slashes pushes the record past the size cap.
  huge.insert(huge.find('/'), MAX_COPY_RECORD_BYTES, '/');
  EXPECT_FALSE(parse_copy_record(huge)) << "longer than any record";
  std::string overflowing = bytes;
  // The last '3' in the bytes is replaced with a 23-digit number. The test takes that digit as the
  // file's inode, and 23 digits do not fit a 64-bit value.
  overflowing.replace(overflowing.rfind('3'), 1, "99999999999999999999999");
  const auto overflowed = parse_copy_record(overflowing);
  ASSERT_TRUE(overflowed);
  // The overflow drops only the file identity; the rest of the record still parses.
  EXPECT_FALSE(overflowed->file) << "an inode past the type's range";
}

// Something that appears at the name while the copy runs is kept; the copy goes, and the user is
// told the name is taken.
TEST_F(CopyStagedPdf, AFileThatAppearsAtTheNameDuringTheCopyIsKept) {
  calls_.write = [&, n = 0](int fd, const void* buffer, size_t size) mutable {
    // The second write puts another file at the chosen name while the copy is still writing the
    // hidden file.
    if (n++ == 1) write_file(destination_, "written meanwhile");
    return ::write(fd, buffer, size);
  };
  auto copied = copy_staged_pdf(staged_, destination_, records_, calls_);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().kind, platform::ErrorKind::already_exists);
  // The file that appeared is kept as written, and the hidden copy is gone with no other entry
  // left.
  EXPECT_EQ(read_file(destination_), "written meanwhile");
  EXPECT_EQ(destination_entries(), std::vector<std::string>{destination_.filename().string()});
}

// Once the file is complete and flushed under its name, the folder's own flush is the last
// step: a folder that cannot be opened or flushed for it does not undo a good copy.
TEST_F(CopyStagedPdf, AFolderThatCannotBeFlushedKeepsTheGoodCopy) {
  const std::vector<FileFault> cases = {
      {"the folder flush fails",
       [](FileCalls& calls) { calls.fsync = [](int) { return errno = EIO, -1; }; }},
      {"the folder cannot be opened to flush it",
       [](FileCalls& calls) {
         calls.openat = [](int dir_fd, const char* name, int flags, mode_t mode) {
           // Only the open of "." is refused, which stands for the folder being opened for its
           // flush; every other openat passes through.
           if (std::string_view(name) == ".") return errno = EACCES, -1;
           return ::openat(dir_fd, name, flags, mode);
         };
       }},
  };
  for (const FileFault& c : cases) {
    auto copied = copy_under(c);
    ASSERT_TRUE(copied) << c.what << ": " << copied.error().message;
    EXPECT_EQ(read_file(destination_), bytes_) << c.what;
    // The good copy is removed so the next case can take the same name.
    std::filesystem::remove(destination_);
  }
}

// A folder the user may write to but not list: the real case of the folder that cannot be
// opened for its flush.
TEST_F(CopyStagedPdf, CopiesIntoAWriteOnlyFolder) {
  // Root ignores the folder's permission bits, so the case cannot be set up under root.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  const auto folder = dir_.path() / "drop";
  std::filesystem::create_directory(folder);
  // Mode 0300 grants write and search but not read, so the folder cannot be listed.
  std::filesystem::permissions(folder, std::filesystem::perms(0300));
  auto copied = copy_staged_pdf(staged_, folder / "Lease.pdf", records_, calls_);
  // Permissions are restored before any assertion, so a failed check still lets the temporary
  // folder be read and removed.
  std::filesystem::permissions(folder, std::filesystem::perms(0700));
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(read_file(folder / "Lease.pdf"), bytes_);
  // Exactly one entry is in the folder: the copy, with no hidden file left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

// A stop asked for (the client quits) during the copy, or after the flush but before the name is
// taken, leaves nothing behind; one asked for later finds the copy done.
TEST_F(CopyStagedPdf, AStopBeforeTheRenameLeavesNothing) {
  struct Case {
    std::string what;
    int stop_after_asks;
  };
  const std::vector<Case> cases = {{"at the first chunk", 0},
                                   {"after two chunks", 2},
                                   {"after the last chunk and the flush", 7}};
  for (const Case& c : cases) {
    int asks = 0;
    // Stops once the number of earlier asks reaches stop_after_asks: 0 stops at the first ask, and
    // 7 lets the first seven asks pass.
    const CopyStop stop = [&] { return asks++ >= c.stop_after_asks; };
    auto copied = copy_staged_pdf(staged_, destination_, records_, calls_, stop);
    ASSERT_FALSE(copied) << c.what;
    EXPECT_NE(copied.error().kind, platform::ErrorKind::already_exists) << c.what;
    EXPECT_TRUE(destination_entries().empty()) << c.what;
    // A stopped copy must also remove its record, not just the hidden file.
    EXPECT_TRUE(std::filesystem::is_empty(records_)) << c.what << ": the record outlived the copy";
  }
  int asks = 0;
  // Asks one through eight return false and later ones return true. The copy must still succeed,
  // so no ask from that point on can undo it.
  ASSERT_TRUE(copy_staged_pdf(staged_, destination_, records_, calls_, [&] { return ++asks > 8; }));
  EXPECT_EQ(read_file(destination_), bytes_);
}

}  // namespace
}  // namespace ostrevan::signed_downloads
