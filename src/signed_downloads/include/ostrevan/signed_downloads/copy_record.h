// The note a copy keeps, beside the staging, of the hidden file it writes in the user's folder.
// A copy that the process never finishes (a quit that stopped waiting during a slow flush, a
// kill) leaves that file behind; the next start finds it through the note.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ostrevan/signed_downloads/file_calls.h"
#include "platform/result.h"

namespace ostrevan::signed_downloads {

// A record is named "copy-<pid>-<hex>" in the staging root.
inline constexpr std::string_view COPY_RECORD_PREFIX = "copy-";
// The copy's hidden files are named TEMPORARY_COPY_PREFIX, up to eight lower-case hex digits and
// TEMPORARY_COPY_SUFFIX.
inline constexpr std::string_view TEMPORARY_COPY_PREFIX = ".ostrevan-";
inline constexpr std::string_view TEMPORARY_COPY_SUFFIX = ".part";
// A record never holds more than a folder path, a name and four numbers.
inline constexpr std::size_t MAX_COPY_RECORD_BYTES = 8192;

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct CopyRecordContents {
  std::string folder;  // absolute, as the copy opened it
  FileIdentity folder_identity;
  std::string name;                  // the hidden file's name in the folder
  std::optional<FileIdentity> file;  // known once the file exists
};

// True for the names the copy gives its hidden files.
bool is_temporary_copy_name(std::string_view name);

std::string serialize_copy_record(const CopyRecordContents& contents);
// Nothing for a record that is not whole; the file's identity stays unknown when it was being
// written as the process ended.
std::optional<CopyRecordContents> parse_copy_record(std::string_view bytes);

// One record, made new for this process in `root`; removed when it is destroyed, which is when
// the copy has ended either way.
class CopyRecord {
 public:
  static platform::Result<CopyRecord> create(const std::filesystem::path& root,
                                             const FileCalls& calls);
  CopyRecord(CopyRecord&& other) noexcept;
  CopyRecord& operator=(CopyRecord&&) = delete;
  CopyRecord(const CopyRecord&) = delete;
  CopyRecord& operator=(const CopyRecord&) = delete;
  ~CopyRecord();

  // Replaces what the record holds. Written over the old bytes, never truncated first: a record
  // cut off while the file's identity is being added still names the file without it.
  platform::Result<void> note(const CopyRecordContents& contents);

 private:
  CopyRecord(const FileCalls& calls, int root, int fd, std::string name);

  const FileCalls* calls_;
  int root_;
  int fd_;
  std::string name_;
};

}  // namespace ostrevan::signed_downloads
