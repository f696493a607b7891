// Staging directories that no download will end any more: those of a client that crashed or was
// killed, found at the next start, and this client's own at quit, when a download the engine was
// still writing, or a save panel still open, would otherwise leave its file in the cache. And the
// hidden copies in the user's folders that a client which ended during a copy left behind, found
// at the next start through their records.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>

#include "ostrevan/signed_downloads/file_calls.h"

namespace ostrevan::signed_downloads {

// True when no process has the id `pid` any more.
bool process_has_ended(pid_t pid);

// Removes each directory cache / STAGING_ROOT / download-<pid>-<n> that belongs to this user and
// whose `pid` `abandoned` names, with the files in it. Never follows a link: a link in a staging
// directory is removed itself, never what it points to; a link in the root, and a root that is a
// link or not this user's, are left alone.
void remove_abandoned_staging(const std::filesystem::path& cache,
                              const std::function<bool(pid_t)>& abandoned,
                              const FileCalls& calls = system_file_calls());

// At start-up: the staging of processes that have ended.
void remove_staging_of_ended_processes(const std::filesystem::path& cache);

// At quit: this process's own staging.
void remove_own_staging(const std::filesystem::path& cache);

// Removes each record cache / STAGING_ROOT / copy-<pid>-<hex> that is this user's own regular
// file and whose `pid` `abandoned` names, and the hidden copy it names while that is still exactly
// the recorded file: the folder of the recorded device and inode, in it this user's regular file
// (never a link) of the recorded device and inode. Nothing else is ever removed: a record that is
// a link or another user's stays, and so does whatever a record names that is not its file.
void remove_abandoned_copies(const std::filesystem::path& cache,
                             const std::function<bool(pid_t)>& abandoned,
                             const FileCalls& calls = system_file_calls());

// At start-up, before this process has begun any copy: the copies of processes that have ended,
// those under this process's own id included.
void remove_copies_of_ended_processes(const std::filesystem::path& cache);

// How many records of this process's copies are still in cache / STAGING_ROOT: after the quit's
// wait, each is a copy the quit cut off.
std::size_t count_own_copy_records(const std::filesystem::path& cache,
                                   const FileCalls& calls = system_file_calls());

}  // namespace ostrevan::signed_downloads
