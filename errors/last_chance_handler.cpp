#include "errors/last_chance_handler.h"

#include <cstdlib>
#include <string_view>

// The one include that runs up a layer: the report goes to the platform's
// standard error stream itself, a character at a time, not through the
// standard text files, so it takes the platform's stream calls from the
// text layer, where every platform difference of the streams lives.
#include "console/platform_stream.h"

namespace errors {

namespace {

Cleanup_Action program_cleanup = nullptr;
std::FILE* report_stream = nullptr;
// Set once the report has begun: an error raised while it is written (a
// fault, or a stray exception) must not start a second one.
bool report_begun = false;

void Write_Text(std::FILE* stream, std::string_view text) {
  for (const char character : text) {
    if (character != '\r') console::Platform_Putc(stream, character);
  }
}

}  // namespace

void Prepare_Last_Chance(Cleanup_Action cleanup, std::FILE* stream) {
  program_cleanup = cleanup;
  report_stream = stream;
  report_begun = false;
}

void Write_Unhandled_Report(std::FILE* stream, const Exception_Occurrence& occurrence) {
  const Exception_Data& kind = *occurrence.Id;
  Write_Text(stream, "\n");
  Write_Text(stream, "raised ");
  Write_Text(stream, {kind.Full_Name, static_cast<std::size_t>(kind.Name_Length - 1)});
  if (occurrence.Msg_Length != 0) {
    Write_Text(stream, " : ");
    Write_Text(stream, occurrence.Message());
  }
  Write_Text(stream, "\n");
}

void Clean_Up_And_Report(const Exception_Occurrence& occurrence) {
  // The copy keeps the report right even if the clean-up raises in its turn.
  const Exception_Occurrence unhandled = occurrence;
  if (program_cleanup != nullptr) program_cleanup();
  report_begun = true;
  Write_Unhandled_Report(report_stream != nullptr ? report_stream : stderr, unhandled);
}

void Last_Chance_Handler(const Exception_Occurrence& occurrence) {
  // The report that has begun is the one report; end without another word.
  if (report_begun) std::_Exit(1);
  Clean_Up_And_Report(occurrence);
  Unhandled_Terminate();
}

void Unhandled_Terminate() { std::exit(1); }

}  // namespace errors
