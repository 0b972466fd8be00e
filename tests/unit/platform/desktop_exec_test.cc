#include "platform/linux/desktop_exec.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace kestrova {
namespace {

using Strings = std::vector<std::string>;

constexpr const char* kEntryPath = "/home/u/.local/share/applications/ed.desktop";

// One row: an Exec line (as the parser leaves it), with or without an Icon,
// and the argument vector, or a problem when `argv` is empty.
struct Row {
  std::string exec;
  Strings argv;
  std::string icon = "accessories-text-editor";
};

void check(const Row& row, std::string name = "Text Edit\xC3\xB6r") {
  DesktopEntry entry;
  entry.name = std::move(name);
  entry.icon = row.icon;
  entry.exec = row.exec;
  auto result = expandExec(entry, kEntryPath);
  if (row.argv.empty()) {
    EXPECT_TRUE(std::holds_alternative<ExecProblem>(result)) << "[" << row.exec << "] starts";
    if (auto* problem = std::get_if<ExecProblem>(&result)) {
      EXPECT_FALSE(problem->reason.empty());
    }
    return;
  }
  if (auto* problem = std::get_if<ExecProblem>(&result)) {
    ADD_FAILURE() << "[" << row.exec << "]: " << problem->reason;
    return;
  }
  EXPECT_EQ(std::get<Strings>(result), row.argv) << "[" << row.exec << "]";
}

TEST(DesktopExec, ArgumentsAndQuoting) {
  const Row rows[] = {
      {"editor", {"editor"}},
      {"  editor   --new-window  ", {"editor", "--new-window"}},
      {"/usr/bin/editor -x=1,2 a.b", {"/usr/bin/editor", "-x=1,2", "a.b"}},
      {"\"/opt/my editor/bin/editor\" --x", {"/opt/my editor/bin/editor", "--x"}},
      {"editor \"\"", {"editor", ""}},
      {"sh -c \"echo \\\"hi\\\" \\`date\\` \\$HOME \\\\ done\"",
       {"sh", "-c", "echo \"hi\" `date` $HOME \\ done"}},
      // Reserved characters are plain text inside quotes.
      {"sh -c \"a | b; c > d & e < f ~ * ? # ( ) 'q'\ttab\nline\"",
       {"sh", "-c", "a | b; c > d & e < f ~ * ? # ( ) 'q'\ttab\nline"}},
      {"editor \xC3\xA9t\xC3\xA9", {"editor", "\xC3\xA9t\xC3\xA9"}},
  };
  for (const Row& row : rows) check(row);
}

TEST(DesktopExec, FieldCodes) {
  const Row rows[] = {
      {"editor %f", {"editor"}},
      {"editor %F", {"editor"}},
      {"editor %u", {"editor"}},
      {"editor %U --new", {"editor", "--new"}},
      {"editor --file=%f", {"editor", "--file="}},
      {"editor %f%u", {"editor"}},
      {"editor \"%u\"", {"editor"}},  // quoting is undone before codes are read
      {"editor %i", {"editor", "--icon", "accessories-text-editor"}},
      {"editor %i --new", {"editor", "--new"}, ""},
      {"editor %c", {"editor", "Text Edit\xC3\xB6r"}},
      {"editor \"--title=%c\"", {"editor", "--title=Text Edit\xC3\xB6r"}},
      {"editor %k", {"editor", kEntryPath}},
      {"editor 100%% %%f", {"editor", "100%", "%f"}},
      {"editor %d %D %n %N %v %m x%dy", {"editor", "xy"}},
  };
  for (const Row& row : rows) check(row);
}

// Lines that must start nothing.
TEST(DesktopExec, InvalidLinesStartNothing) {
  const Row rows[] = {
      {"", {}},
      {"   ", {}},
      {"%f %U", {}},              // no program left
      {"\"\" editor", {}},        // an empty program
      {"editor \"unclosed", {}},  // unbalanced quotes
      {"editor \"ends in a backslash\\", {}},
      {"editor a\"b c\"", {}},   // a quote inside an argument
      {"editor \"a\"b", {}},     // text after the closing quote
      {"editor \"a\\qb\"", {}},  // a backslash escapes nothing else
      {"editor %x", {}},         // unknown field code
      {"editor %", {}},
      {"editor 50%", {}},
      {"editor --icon=%i", {}},  // %i, %F and %U stand alone
      {"editor %F.txt", {}},
      {"editor %Uu", {}},
      {"editor $HOME", {}},  // unquoted reserved characters
      {"editor a|b", {}},
      {"editor a;b", {}},
      {"editor a&", {}},
      {"editor ~/notes", {}},
      {"editor 'single'", {}},
      {"editor *.txt", {}},
      {"editor a?", {}},
      {"editor #x", {}},
      {"editor (x)", {}},
      {"editor `date`", {}},
      {"editor <in", {}},
      {"editor >out", {}},
      {"editor C:\\\\dir", {}},
      {"editor\ta", {}},
      {"editor\na", {}},
      {std::string("editor a\0b", 10), {}},
      {std::string("\"editor\0\"", 9), {}},
  };
  for (const Row& row : rows) check(row);
  // A NUL that a field code brings in is refused too; where the code is
  // not used, it does no harm.
  const std::string nulName("Edit\0or", 7);
  check({"editor %c", {}}, nulName);
  check({"editor \"--title=%c\"", {}}, nulName);
  check({"editor %f", {"editor"}}, nulName);
  check({"editor %i", {}, std::string("icon\0", 5)});
}

// The string escapes come first: a literal backslash in a quoted argument
// takes four in the file.
TEST(DesktopExec, StringEscapesComeBeforeQuoting) {
  auto parsedEntry = parseDesktopEntry(
      "[Desktop Entry]\nName=N\nExec=sh -c \"printf \\\\\\\\n\\s\\\\$x\" %k\n", "");
  ASSERT_TRUE(std::holds_alternative<DesktopEntry>(parsedEntry));
  auto argv = expandExec(std::get<DesktopEntry>(parsedEntry), "/e.desktop");
  ASSERT_TRUE(std::holds_alternative<Strings>(argv));
  EXPECT_EQ(std::get<Strings>(argv), (Strings{"sh", "-c", "printf \\n $x", "/e.desktop"}));
}

TEST(DesktopExec, ResolvesTheProgramToAnExecutableFile) {
  test::TempFolder folder;
  const std::string first = folder.path() + "/first", second = folder.path() + "/second";
  std::filesystem::create_directory(first);
  std::filesystem::create_directory(second);
  auto write = [](const std::string& path, mode_t mode) {
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
  };
  write(first + "/tool", 0755);
  write(second + "/tool", 0755);
  write(first + "/plain", 0644);
  write(second + "/plain", 0755);
  std::filesystem::create_directory(first + "/folder");
  std::filesystem::create_symlink(first + "/tool", first + "/linked");
  const std::string relative =
      std::filesystem::relative(first, std::filesystem::current_path()).string();

  struct Case {
    std::string program, path;
    std::optional<std::string> resolved;
  } cases[] = {
      {"tool", first + ":" + second, first + "/tool"},
      {"tool", second + "/:" + first, second + "/tool"},
      {"plain", first + ":" + second, second + "/plain"},  // the first is not executable
      {"folder", first, std::nullopt},
      {"linked", first, first + "/linked"},
      {"missing", first + ":" + second, std::nullopt},
      {"tool", "", std::nullopt},
      {"tool", "::/nonexistent:", std::nullopt},
      {"tool", relative, std::nullopt},  // relative folders never count
      {first + "/tool", "", first + "/tool"},
      {first + "/plain", second, std::nullopt},
      {first + "/missing", first, std::nullopt},
      {relative + "/tool", first, std::nullopt},
      {"./tool", first, std::nullopt},
      {"", first, std::nullopt},
      {std::string("tool\0x", 6), first, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveProgram(c.program, c.path), c.resolved) << c.program << " on " << c.path;
  }
}

}  // namespace
}  // namespace kestrova
