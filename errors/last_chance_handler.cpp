#include "errors/last_chance_handler.h"

#include <cstdlib>
#include <string_view>

namespace errors {

namespace {

Cleanup_Action program_cleanup = nullptr;
std::FILE* report_stream = nullptr;

void Write_Text(std::FILE* stream, std::string_view text) {
  for (const char character : text) {
    if (character != '\r') std::fputc(static_cast<unsigned char>(character), stream);
  }
}

}  // namespace

void Prepare_Last_Chance(Cleanup_Action cleanup, std::FILE* stream) {
  program_cleanup = cleanup;
  report_stream = stream;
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
  Write_Unhandled_Report(report_stream != nullptr ? report_stream : stderr, unhandled);
}

void Last_Chance_Handler(const Exception_Occurrence& occurrence) {
  Clean_Up_And_Report(occurrence);
  Unhandled_Terminate();
}

void Unhandled_Terminate() { std::exit(1); }

}  // namespace errors
