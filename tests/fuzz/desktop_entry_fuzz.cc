// A .desktop file as any bytes, its first line taken as the locale: the
// parser gives an entry or a reason and never fails loudly; every string it
// lets out is valid UTF-8; an Exec line expands to a program and arguments
// without NUL bytes, or to a problem.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "base/utf8.h"
#include "platform/linux/desktop_entry.h"
#include "platform/linux/desktop_exec.h"

using namespace kestrova;

namespace {

void checkText(std::string_view text) {
  if (!isValidUtf8(text)) std::abort();
}

void checkExpansion(const DesktopEntry& entry, bool validUtf8) {
  auto result = expandExec(entry, "/usr/share/applications/fuzz.desktop");
  if (auto* problem = std::get_if<ExecProblem>(&result)) {
    if (problem->reason.empty()) std::abort();
    return;
  }
  const auto& argv = std::get<std::vector<std::string>>(result);
  if (argv.empty() || argv.front().empty()) std::abort();
  for (const std::string& argument : argv) {
    if (argument.find('\0') != std::string::npos) std::abort();
    if (validUtf8) checkText(argument);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t cut = input.find('\n');
  std::string_view locale = input.substr(0, cut);
  std::string_view text =
      cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

  auto parsed = parseDesktopEntry(text, locale);
  if (auto* entry = std::get_if<DesktopEntry>(&parsed)) {
    for (const std::string* field : {&entry->type, &entry->name, &entry->exec, &entry->tryExec,
                                     &entry->icon, &entry->path, &entry->startupWMClass}) {
      checkText(*field);
    }
    for (const auto* list : {&entry->onlyShowIn, &entry->notShowIn}) {
      for (const std::string& item : *list) {
        if (item.empty()) std::abort();
        checkText(item);
      }
    }
    checkExpansion(*entry, true);
    // No search path: only an absolute TryExec touches the file system.
    (void)catalogVerdict(*entry, "GNOME:KDE", "");
  } else if (describe(std::get<DesktopEntryFailure>(parsed))[0] == '\0') {
    std::abort();
  }

  // The whole text as an Exec line, bytes the parser would have mended included.
  DesktopEntry raw;
  raw.exec = std::string(text);
  raw.name = "Name";
  raw.icon = "icon";
  checkExpansion(raw, false);
  return 0;
}
