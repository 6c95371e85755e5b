// The levels of groups between a mount's root and the root of the
// process's cgroup namespace, whose names the namespace does not tell: a
// namespace without a mount of its own reads its root as "/", and the
// hierarchy's mount shows a root above it ("/../.."). The process's group
// is found among the groups that many levels below the mount point: the
// one, with the rest of the group's path below it, whose cgroup.procs lists
// the process.
#pragma once

#include <cstddef>
#include <string_view>

#include "stack/memory_group/fixed_path.h"

namespace stack {

enum class Search_Result { Found, Not_Found, Cannot_Know };

// Whether the group whose folder is open as `folder` lists this process.
// Not_Found where it has no cgroup.procs; Cannot_Know where that cannot be
// read whole.
Search_Result Lists_Process(int folder);

// Finds, `levels` levels of groups below `folder`, the group whose group
// `below` ("" or "/a/b") lists this process, and appends the way there (the
// unnamed levels' names, not `below`) to `folder`. Looks first where it
// found the group last; then searches, and keeps where it found it.
Search_Result Find_Unnamed_Levels(Group_Path& folder, std::size_t levels, std::string_view below);

// Finds, up to `most_levels` levels of groups below `folder` (nearer ones
// first), the group that lists this process, and appends the way there to
// `folder`: where nothing names the process's group (no /proc), the search
// alone can show it. As bounded as the one above.
Search_Result Find_Listing_Group(Group_Path& folder, std::size_t most_levels);

}  // namespace stack
