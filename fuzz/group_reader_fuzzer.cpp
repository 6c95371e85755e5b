// Fuzz target for the memory group reader's parsing: /proc/self/cgroup,
// /proc/self/mountinfo and memory.stat texts given from memory, read
// through the reader's own line buffer. Whatever the texts, the reader must
// stay inside its fixed buffers, take no half-read line, and choose a
// mount that shows the group it names.
//
// Input layout: byte 0 holds flags (bits 0..5: how many bytes a read hands
// over, less one; bit 6: every text's reading fails once that many reads
// are done, with byte 1 giving the count); then the three texts, cgroup,
// mountinfo and memory.stat, each ending at a zero byte.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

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
  if (!mount.point.Fits() || mount.point.View().empty()) Fail("mount point", mount.point.View());
  if (mount.shown_length > group.size()) Fail("shown beyond the group", group);
  if (mount.shown_length < group.size() && group[mount.shown_length] != '/') {
    Fail("shown part is no group", group);
  }
  if (mount.levels_above > 0 && mount.shown_length != 0) Fail("both above and below", group);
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
  if (whole && group.found) {
    static stack::Group_Mount mount;
    Memory_Text table(mountinfo, chunk, failing_read);
    const std::string_view path = group.path.View();
    if (!path.starts_with('/')) Fail("group path", path);
    if (stack::Choose_Mount(table, group.version, path, mount) == stack::Mount_Found::Yes) {
      Check_Mount(mount, path);
    }
  }

  stack::Group_Statistics statistics;
  Memory_Text statistics_source(statistics_text, chunk, failing_read);
  Read_Lines(statistics_source, statistics_text, [&statistics](std::string_view line) {
    stack::Take_Statistics_Line(statistics, stack::Cgroup_Version::V1, line);
    stack::Take_Statistics_Line(statistics, stack::Cgroup_Version::V2, line);
    Check_Decimal(line.substr(std::min(line.find(' ') + 1, line.size())));
  });
  return 0;
}
