// Fuzz target for the memory group reader's parsing: /proc/self/cgroup,
// /proc/self/mountinfo and memory.stat texts given from memory, read
// through the reader's own line buffer, and a batch of a folder's listing.
// Whatever the input, the reader must stay inside its fixed buffers, take
// no half-read line, choose a mount that shows the group it names, count
// no more as reclaimable than the statistics show, and take from a listing
// only names that lie in its records.
//
// Input layout: byte 0 holds flags (bits 0..5: how many bytes a read hands
// over, less one; bit 6: every text's reading fails once that many reads
// are done, with byte 1 giving the count); then the three texts, cgroup,
// mountinfo and memory.stat, each ending at a zero byte; then, the rest of
// the input, getdents64 records.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "stack/kernel_file.h"
#include "stack/memory_group/folder_batch.h"
#include "stack/memory_group/group_texts.h"
#include "stack/memory_group/line_reader.h"

namespace {

constexpr std::size_t Never = SIZE_MAX;

// A text handed over `chunk` bytes a read, failing after `failing_read`
// reads.
class Memory_Text final : public stack::Text_Source {
 public:
  Memory_Text(std::string_view text, std::size_t chunk, std::size_t failing_read)
      : text_(text), chunk_(chunk), failing_read_(failing_read) {}

  long Read(char* buffer, std::size_t size) override {
    if (reads_++ == failing_read_) return -1;
    const std::size_t count = std::min({size, chunk_, text_.size() - offset_});
    std::memcpy(buffer, text_.data() + offset_, count);
    offset_ += count;
    return static_cast<long>(count);
  }

  bool Rewind() override {
    offset_ = 0;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t chunk_;
  std::size_t failing_read_;
  std::size_t offset_ = 0;
  std::size_t reads_ = 0;
};

[[noreturn]] void Fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// The next text of the input, up to a zero byte.
std::string_view Next_Text(std::string_view& input) {
  const std::size_t end = std::min(input.find('\0'), input.size());
  const std::string_view text(input.data(), end);
  input.remove_prefix(std::min(end + 1, input.size()));
  return text;
}

// Reads every line, checking that each is whole: the lines read so far,
// each with its newline, are where the text starts; the last one may lack
// its newline only at a clean end.
template <typename Take>
bool Read_Lines(Memory_Text& source, std::string_view text, Take take) {
  stack::Line_Reader reader(source);
  std::size_t offset = 0;
  for (std::string_view line; reader.Next(line);) {
    if (text.substr(offset, line.size()) != line) Fail("line not from the text", line);
    offset += line.size();
    if (offset < text.size() && text[offset] != '\n') Fail("line cut short", line);
    if (offset == text.size() && reader.Failed()) Fail("half-read line", line);
    ++offset;
    take(line);
  }
  return !reader.Failed();
}

// Decimal against the standard library's conversion.
void Check_Decimal(std::string_view text) {
  std::uint64_t expected = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), expected);
  const bool valid = !text.empty() && text.size() <= 20 && error == std::errc{} &&
                     end == text.data() + text.size();
  const std::optional<std::uint64_t> actual = stack::Decimal(text);
  if (actual.has_value() != valid || (valid && *actual != expected)) Fail("decimal differs", text);
}

void Check_Mount(const stack::Group_Mount& mount, std::string_view group) {
  if (!mount.point.Fits() || !mount.point.View().starts_with('/')) {
    Fail("mount point", mount.point.View());
  }
  stack::Group_Path_Parts parts;
  if (!stack::Split_Group_Path(group, parts)) Fail("chosen for no group", group);
  const std::size_t start = mount.path_below_start;
  if (start > group.size()) Fail("shown beyond the group", group);
  if (start < group.size() && group[start] != '/') Fail("shown part is no group", group);
  if (start < parts.names_start) Fail("shown part leads out of the namespace", group);
  if (mount.unnamed_levels > 0 && start != parts.names_start) Fail("both above and below", group);
}

void Check_Statistics(const stack::Group_Statistics& statistics, std::string_view text) {
  const std::uint64_t reclaimable = statistics.Reclaimable();
  if (reclaimable > statistics.file_lists) Fail("reclaimable past the file lists", text);
  if (reclaimable > statistics.page_cache.value_or(0)) Fail("reclaimable past the cache", text);
  if (reclaimable != 0 && !statistics.shared_memory) Fail("reclaimable without shmem", text);
}

// The subfolders of a batch: each name lies in the records, ends at the
// zero, and is neither "." nor ".."; the offsets it moves on to rise.
void Check_Batch(std::string_view records) {
  stack::Folder_Batch batch(records.data(), records.size());
  stack::Listing_Position position;
  for (std::string_view name; batch.Next_Subfolder(name);) {
    const char* end = name.data() + name.size();
    if (name.data() < records.data() || end >= records.data() + records.size() || *end != '\0') {
      Fail("name outside its record", name);
    }
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) {
      Fail("no subfolder's name", name);
    }
    const std::int64_t before = position.Offset();
    if (position.Move_To(batch.Next_Offset()) && position.Offset() <= before) {
      Fail("offset went back", name);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned flags = data[0];
  const std::size_t chunk = (flags & 63) + 1;
  const std::size_t failing_read = (flags & 64) ? data[1] : Never;
  std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::string_view cgroup = Next_Text(input);
  const std::string_view mountinfo = Next_Text(input);
  const std::string_view statistics_text = Next_Text(input);

  static stack::Process_Group group;
  group.Clear();
  Memory_Text cgroup_source(cgroup, chunk, failing_read);
  const bool whole = Read_Lines(cgroup_source, cgroup,
                                [](std::string_view line) { stack::Take_Group_Line(group, line); });
  if (whole && group.state == stack::Process_Group::Named) {
    static stack::Group_Mount mount;
    Memory_Text table(mountinfo, chunk, failing_read);
    const std::string_view path = group.path.View();
    stack::Group_Path_Parts parts;
    if (!stack::Split_Group_Path(path, parts)) Fail("group path", path);
    if (stack::Choose_Mount(table, group.version, path, mount) == stack::Mount_Choice::Chosen) {
      Check_Mount(mount, path);
    }
  }

  stack::Group_Statistics v1_statistics;
  stack::Group_Statistics v2_statistics;
  Memory_Text statistics_source(statistics_text, chunk, failing_read);
  Read_Lines(statistics_source, statistics_text, [&](std::string_view line) {
    stack::Take_Statistics_Line(v1_statistics, stack::Cgroup_Version::V1, line);
    stack::Take_Statistics_Line(v2_statistics, stack::Cgroup_Version::V2, line);
    Check_Decimal(line.substr(std::min(line.find(' ') + 1, line.size())));
  });
  Check_Statistics(v1_statistics, statistics_text);
  Check_Statistics(v2_statistics, statistics_text);

  Check_Batch(input);
  return 0;
}
