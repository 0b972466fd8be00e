/*
 * Checks the autostart entry that makes the program start at login on Linux: where it goes, how
 * the program's path is escaped, what is kept when an entry exists, and when nothing is written.
 * Most tests call installLoginItem on a temporary config folder, then compare both the returned
 * state and the files on disk. The state carries on and a problem text, and on can be false
 * although the file was updated. Fresh entries also go through the external desktop-file-validate
 * tool, which must be installed for that test to pass.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/linux/autostart_entry.h"
#include "tests/support/temp_folder.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// A file that is missing or can't be opened reads as an empty string, so comparing with the full
// expected text also proves that the file exists.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// call reads it. It replaces old content but creates no folders; callers make those first.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// desktop-file-validate's exit status and what it printed.
std::pair<int, std::string> validate(const std::string& path) {
  // Single quotes keep the shell from splitting the path, which works as long as the path has no
  // single quote itself. Error output joins the pipe so that a failure shows the tool's reasons.
  std::string command = "desktop-file-validate '" + path + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {-1, "popen failed"};
  std::string output;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // pclose gives a wait status, not an exit code. A normal exit is unpacked, and -1 stands for any
  // other end, which can't be mistaken for success.
  int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(LoginItem, ConfigFolderFollowsXdgConfigHomeOnlyWhenAbsolute) {
  // An unset, empty or relative value falls back to .config under the home folder, as a relative
  // one would depend on the directory the program was started from.
  EXPECT_EQ(userConfigFolder(nullptr, "/home/ann"), "/home/ann/.config");
  EXPECT_EQ(userConfigFolder("", "/home/ann"), "/home/ann/.config");
  EXPECT_EQ(userConfigFolder("relative/cfg", "/home/ann"), "/home/ann/.config");
  EXPECT_EQ(userConfigFolder("/srv/cfg", "/home/ann"), "/srv/cfg");
  EXPECT_EQ(autostartEntryPath("/srv/cfg"), "/srv/cfg/autostart/com.orrindale.velmorin.desktop");
}

// Each path is escaped, written in a fresh config folder (created with its
// parents), read back as this program, and accepted by desktop-file-validate.
TEST(LoginItem, ExecEscapingWritesEntriesThatReadBackAndValidate) {
  struct Case {
    std::string executable;
    std::string exec;
  };
  // Two layers of escaping add up. Inside quotes, Exec puts a backslash before the double quote,
  // backtick, dollar and backslash; the file format then doubles each backslash. So $ becomes \$
  // and then \\$, and one backslash becomes four. A tab is escaped only by the file format, as \t.
  // A percent sign is doubled because it starts a field code, and needs no quotes by itself.
  const Case cases[] = {
      {"/usr/bin/kestrova", "/usr/bin/kestrova"},
      {"/opt/my apps/kestrova", "\"/opt/my apps/kestrova\""},
      {"/opt/tab\there/kestrova", R"("/opt/tab\there/kestrova")"},
      {"/opt/say \"hi\"/kestrova", R"("/opt/say \\"hi\\"/kestrova")"},
      {"/opt/$HOME/kestrova", R"("/opt/\\$HOME/kestrova")"},
      {"/opt/back\\slash/kestrova", R"("/opt/back\\\\slash/kestrova")"},
      {"/opt/tick`/kestrova", R"("/opt/tick\\`/kestrova")"},
      {"/opt/it's/kestrova", "\"/opt/it's/kestrova\""},
      {"/opt/~me/kestrova", "\"/opt/~me/kestrova\""},
      {"/opt/100%/kestrova", "/opt/100%%/kestrova"},
      {"/opt/50% (off)/kestrova", "\"/opt/50%% (off)/kestrova\""},
      {"/opt/caf\xc3\xa9/kestrova", "/opt/caf\xc3\xa9/kestrova"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    EXPECT_EQ(desktopExecValue(c.executable), c.exec);
    // A new folder for each row, so the whole entry is written from scratch instead of an existing
    // one being updated.
    test::TempFolder home;
    std::string config = home.path() + "/deep/config";
    LoginItemState state = installLoginItem(c.executable, config);
    EXPECT_TRUE(state.on) << state.problem;
    std::string path = autostartEntryPath(config);
    EXPECT_EQ(readFile(path), "[Desktop Entry]\nType=Application\nName=Kestrova\nExec=" + c.exec +
                                  "\nTerminal=false\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be
    // exactly 0644.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    auto [status, output] = validate(path);
    EXPECT_EQ(status, 0) << output;
  }
}

TEST(LoginItem, PathWithLineBreakOrControlCharacterWritesNothing) {
  // A carriage return counts as a line break. Tab is missing from this list because it has an
  // escape and is accepted above.
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/line\nbreak/kestrova", "a line break"},
      {"/opt/return\r/kestrova", "a line break"},
      {"/opt/bell\a/kestrova", "a control character"},
  };
  for (const auto& [executable, what] : cases) {
    EXPECT_EQ(desktopExecValue(executable), std::nullopt);
    test::TempFolder home;
    LoginItemState state = installLoginItem(executable, home.path());
    EXPECT_FALSE(state.on);
    EXPECT_EQ(state.problem, "it could not be written: the program's path holds " + what);
    EXPECT_FALSE(fs::exists(autostartEntryPath(home.path())));
  }
}

// The desktop's startup settings turn an entry off with Hidden=true or
// X-GNOME-Autostart-enabled=false; a new launch must follow a moved program
// without undoing that or losing anything else.
TEST(LoginItem, ExistingEntryKeepsItsLinesAndGetsTheNewExec) {
  struct Case {
    std::string name;
    std::string before;
    std::string after;
    LoginItemState state;
  };
  // The apostrophe is U+2019, so a message with a plain ASCII one would not match.
  const std::string off = "it is turned off in the desktop\u2019s startup settings";
  // Only the Exec line of the [Desktop Entry] group may change. It is replaced whole, so the
  // spaces around = and the old --flag go, and a missing final line break is added. A missing Exec
  // goes after the group's last key, before the blank line, and the Exec of another group stays.
  // Without the group, a complete one is put in front. The first two rows report off, yet their
  // Exec is updated.
  const Case cases[] = {
      {"hidden",
       "[Desktop Entry]\nType=Application\nName=Kestrova\nExec=/old/place/kestrova\n"
       "Terminal=false\nHidden=true\nX-Note=kept by the user\n",
       "[Desktop Entry]\nType=Application\nName=Kestrova\nExec=/new/place/kestrova\n"
       "Terminal=false\nHidden=true\nX-Note=kept by the user\n",
       {false, off}},
      {"gnome switch off, no final line break",
       "# my note\n[Desktop Entry]\nExec = /old/kestrova --flag\nType=Application\nName=Kestrova\n"
       "X-GNOME-Autostart-enabled=false",
       "# my note\n[Desktop Entry]\nExec=/new/place/kestrova\nType=Application\nName=Kestrova\n"
       "X-GNOME-Autostart-enabled=false\n",
       {false, off}},
      {"gnome switch on again",
       "[Desktop Entry]\nType=Application\nName=Kestrova\nExec=/old/kestrova\n"
       "X-GNOME-Autostart-enabled=true\nHidden=false\n",
       "[Desktop Entry]\nType=Application\nName=Kestrova\nExec=/new/place/kestrova\n"
       "X-GNOME-Autostart-enabled=true\nHidden=false\n",
       {true, ""}},
      {"Exec missing, another group with its own Exec",
       "[Desktop Entry]\nType=Application\nName=Kestrova\n\n"
       "[Desktop Action Other]\nName=Other\nExec=/bin/true\n",
       "[Desktop Entry]\nType=Application\nName=Kestrova\nExec=/new/place/kestrova\n\n"
       "[Desktop Action Other]\nName=Other\nExec=/bin/true\n",
       {true, ""}},
      {"no [Desktop Entry] group",
       "[Other]\nKey=value\n",
       "[Desktop Entry]\nType=Application\nName=Kestrova\nExec=/new/place/kestrova\n"
       "Terminal=false\n\n[Other]\nKey=value\n",
       {true, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder home;
    // writeFile creates no folders, so the entry's folder has to exist before the old entry can be
    // planted.
    fs::create_directories(home.path() + "/autostart");
    std::string path = autostartEntryPath(home.path());
    writeFile(path, c.before);
    LoginItemState state = installLoginItem("/new/place/kestrova", home.path());
    EXPECT_EQ(readFile(path), c.after);
    EXPECT_EQ(state.on, c.state.on);
    EXPECT_EQ(state.problem, c.state.problem);
  }
}

TEST(LoginItem, BuildFolderCopyWritesNothing) {
  test::TempFolder home;
  fs::create_directories(home.path() + "/build/asan");
  // CMake leaves this file at the top of a build tree. The program itself is never created, so the
  // answer comes from the folder and not from the executable.
  writeFile(home.path() + "/build/asan/CMakeCache.txt", "# cache\n");
  LoginItemState state =
      installLoginItem(home.path() + "/build/asan/kestrova", home.path() + "/cfg");
  EXPECT_FALSE(state.on);
  EXPECT_EQ(state.problem, "this copy runs from a build folder");
  // The config folder didn't exist before, so its absence shows that the refusal comes before any
  // folder is made.
  EXPECT_FALSE(fs::exists(home.path() + "/cfg"));
}

// Root ignores permissions, so the folder and the file are made unusable by
// their kind instead: the autostart folder a regular file, the entry a folder.
TEST(LoginItem, UnwritablePlacesGiveTheirReasonAndTouchNothing) {
  {
    test::TempFolder home;
    writeFile(home.path() + "/autostart", "not a folder");
    LoginItemState state = installLoginItem("/usr/bin/kestrova", home.path());
    EXPECT_FALSE(state.on);
    // rfind with position 0 tests for a prefix. The system's reason after it isn't fixed here,
    // only that there is one, which the next line checks by length.
    EXPECT_EQ(state.problem.rfind("it could not be written: ", 0), 0u) << state.problem;
    EXPECT_GT(state.problem.size(), std::string("it could not be written: ").size());
    EXPECT_EQ(readFile(home.path() + "/autostart"), "not a folder");
  }
  {
    test::TempFolder home;
    std::string path = autostartEntryPath(home.path());
    // The entry's own path becomes a folder with something in it, so a file can't take its place,
    // and the inner folder shows afterwards whether anything was removed.
    fs::create_directories(path + "/inside");
    LoginItemState state = installLoginItem("/usr/bin/kestrova", home.path());
    EXPECT_FALSE(state.on);
    EXPECT_EQ(state.problem, "it could not be written: Is a directory");
    EXPECT_TRUE(fs::is_directory(path + "/inside"));
    // The one entry expected is the folder planted above; a second would be a leftover from the
    // failed write.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home.path() + "/autostart")) {
      ++entries;
    }
    EXPECT_EQ(entries, 1u);  // no temporary file left behind
  }
}

}  // namespace
}  // namespace kestrova
