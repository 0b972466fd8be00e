/*
 * Turns a desktop entry into a running process in four steps: read the entry, expand its Exec
 * line, find the program and launch it detached. Each step needs the result of the one before, and
 * the first that fails ends the call with its reason as text.
 */
#include "platform/linux/entry_launch.h"

#include <cstring>
#include <optional>
#include <vector>

#include "platform/linux/desktop_entry.h"
#include "platform/linux/desktop_exec.h"
#include "platform/linux/detached_launch.h"

namespace kestrova {

std::variant<pid_t, std::string> openDesktopEntry(const std::string& entryPath,
                                                  const std::string& locale,
                                                  const std::string& searchPath,
                                                  const std::string& home) {
  auto read = readDesktopEntry(entryPath, locale);
  if (const auto* failure = std::get_if<DesktopEntryFailure>(&read)) {
    return std::string("the entry cannot be read: ") + describe(*failure);
  }
  const auto& entry = std::get<DesktopEntry>(read);
  auto expanded = expandExec(entry, entryPath);
  if (const auto* problem = std::get_if<ExecProblem>(&expanded)) {
    return "its Exec line starts nothing: " + problem->reason;
  }
  auto argv = std::get<std::vector<std::string>>(std::move(expanded));
  // The first word is the program, so a successful expansion must hold at least one. It is
  // replaced only once found, which lets the message below name it as the entry wrote it.
  std::optional<std::string> program = resolveProgram(argv.front(), searchPath);
  if (!program) return "its program was not found: " + argv.front();
  argv.front() = *program;
  auto started = launchDetached(argv, entry.path.empty() ? home : entry.path);
  if (const auto* problem = std::get_if<LaunchProblem>(&started)) {
    return "it did not start (" + problem->step + "): " + std::strerror(problem->error);
  }
  return std::get<pid_t>(started);
}

}  // namespace kestrova
