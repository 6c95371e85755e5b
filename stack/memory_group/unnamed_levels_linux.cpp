#include "stack/memory_group/unnamed_levels_linux.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "stack/kernel_file.h"
#include "stack/memory_group/folder_batch.h"
#include "stack/memory_group/group_folder_linux.h"
#include "stack/memory_group/line_reader.h"

namespace stack {

namespace {

// The most unnamed levels looked through: more than any runtime nests its
// groups above a namespace.
constexpr std::size_t Most_Unnamed_Levels = 8;

// A folder's entries are read this much at a time: from 64 groups' with
// names of ten bytes down to some 23 with names of 60 (a record takes 19
// bytes and the name's, rounded up to eight). Each level's batch is kept
// while the levels below it are searched: the folder is opened again only
// for its next batch, not for each subfolder. Static, as all the search
// keeps: the reader runs on the stack it measures.
constexpr std::size_t Batch_Size = 2 * 1024;
alignas(dirent64) char batches[Most_Unnamed_Levels][Batch_Size];

// The most files and folders that one search opens: a folder's listing
// each time a batch of it is read, a candidate's folder, its cgroup.procs.
// The kernel charges what each open makes it keep (a dentry and an inode,
// some 1.5 KiB for a group) to the process's own group, which may be small
// and is not known yet: a search that would open more answers "cannot
// know" instead, having cost the group at most some 1.5 MiB.
constexpr std::size_t Most_Search_Opens = 1024;
std::size_t opens_left = 0;

// Takes one open from what the search may still make; false once none is
// left.
bool Take_Open() {
  if (opens_left == 0) return false;
  --opens_left;
  return true;
}

// Where the group was found last: the unnamed levels' names below the
// mount point, and how many they were. It is where the group is looked for
// first, until it no longer lists the process.
Bounded_Path<Most_Unnamed_Levels * 256> last_way;
std::size_t last_levels = 0;

// The group at `folder` followed by `below`. That its folder is there is
// looked at first: with a named rest below the unnamed levels, most
// candidates have none, and their cgroup.procs, which may list thousands
// of processes, is not read.
Search_Result Candidate(Group_Path& folder, std::string_view below) {
  const std::size_t length = folder.Length();
  folder += below;
  Group_Folder group;
  if (!Take_Open() || !Take_Open()) {
    folder.Truncate(length);
    return Search_Result::Cannot_Know;
  }
  const bool fits = folder.Fits();
  const bool opened = fits && group.Open(folder.C_Str());
  folder.Truncate(length);
  if (!fits) return Search_Result::Cannot_Know;
  if (!opened) {
    const bool absent = group.Error() == ENOENT || group.Error() == ENOTDIR;
    return absent ? Search_Result::Not_Found : Search_Result::Cannot_Know;
  }
  return Lists_Process(group.Descriptor());
}

// The search below `folder` from `level` on, depth first, a batch of each
// folder's entries at a time.
Search_Result Search(Group_Path& folder, std::size_t level, std::size_t levels,
                     std::string_view below) {
  if (level == levels) return Candidate(folder, below);
  char* const batch = batches[level];
  Listing_Position position;
  for (;;) {
    long count;
    {
      Group_Folder listed;
      if (!Take_Open()) return Search_Result::Cannot_Know;
      if (!listed.Open(folder.C_Str(), true)) {
        const bool absent = listed.Error() == ENOENT || listed.Error() == ENOTDIR;
        return absent ? Search_Result::Not_Found : Search_Result::Cannot_Know;
      }
      const std::int64_t offset = position.Offset();
      if (offset != 0 && lseek64(listed.Descriptor(), offset, SEEK_SET) != offset) {
        return Search_Result::Cannot_Know;
      }
      do {
        count = getdents64(listed.Descriptor(), batch, Batch_Size);
      } while (count < 0 && errno == EINTR);
    }
    if (count < 0) return Search_Result::Cannot_Know;
    if (count == 0) return Search_Result::Not_Found;
    Folder_Batch entries(batch, static_cast<std::size_t>(count));
    const std::size_t length = folder.Length();
    for (std::string_view name; entries.Next_Subfolder(name);) {
      folder += "/";
      folder += name;
      const Search_Result found =
          folder.Fits() ? Search(folder, level + 1, levels, below) : Search_Result::Cannot_Know;
      if (found == Search_Result::Found) return found;
      folder.Truncate(length);
      if (found == Search_Result::Cannot_Know) return found;
    }
    if (!entries.Whole() || !position.Move_To(entries.Next_Offset())) {
      return Search_Result::Cannot_Know;
    }
  }
}

}  // namespace

Search_Result Lists_Process(int folder) {
  Group_File_Source processes(folder, "cgroup.procs");
  if (!processes.Opened()) {
    return processes.Error() == ENOENT ? Search_Result::Not_Found : Search_Result::Cannot_Know;
  }
  Line_Reader reader(processes);
  const auto process = static_cast<std::uint64_t>(getpid());
  for (std::string_view line; reader.Next(line);) {
    if (Decimal(line) == process) return Search_Result::Found;
  }
  return reader.Failed() ? Search_Result::Cannot_Know : Search_Result::Not_Found;
}

// What the first search still costs: a listing of each folder on the way,
// a batch at a time, and an open of each group at the last unnamed level
// with the rest of the path after it; a read of cgroup.procs only for those
// whose rest is there, which is every one of them where the rest is empty
// (the process in the namespace's root). With 500 groups beside the
// process's own at that level, some 8 to 22 batches of 2 KiB, by the length
// of their names, and two opens for each group; past Most_Search_Opens, the
// search gives up. Later reads cost one open and one read of cgroup.procs,
// where the group was found last.
Search_Result Find_Unnamed_Levels(Group_Path& folder, std::size_t levels, std::string_view below) {
  if (levels == 0 || levels > Most_Unnamed_Levels) return Search_Result::Cannot_Know;
  opens_left = Most_Search_Opens;
  const std::size_t length = folder.Length();
  if (last_levels == levels) {
    folder += last_way.View();
    const Search_Result found = folder.Fits() ? Candidate(folder, below) : Search_Result::Not_Found;
    if (found == Search_Result::Found) return found;
    folder.Truncate(length);
    if (found == Search_Result::Cannot_Know) return found;
    last_levels = 0;  // no longer where the process is
  }
  const Search_Result found = Search(folder, 0, levels, below);
  if (found == Search_Result::Found) {
    last_way.Clear();
    last_way += std::string_view(folder.C_Str() + length, folder.Length() - length);
    last_levels = levels;
  }
  return found;
}

}  // namespace stack

namespace stack {

Search_Result Find_Listing_Group(Group_Path& folder, std::size_t most_levels) {
  opens_left = Most_Search_Opens;
  for (std::size_t levels = 1; levels <= std::min(most_levels, Most_Unnamed_Levels); ++levels) {
    const Search_Result found = Search(folder, 0, levels, "");
    if (found != Search_Result::Not_Found) return found;
  }
  return Search_Result::Not_Found;
}

}  // namespace stack
