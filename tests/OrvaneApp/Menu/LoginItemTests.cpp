/*
 * Checks that starting at login is switched by a single desktop entry, autostart/orvane.desktop
 * under XDG_CONFIG_HOME. setEnabled() writes or removes that file and isEnabled() reads the state
 * back from it, so a test can change the file between the calls. The fixture points
 * XDG_CONFIG_HOME at a new folder, which keeps the tests away from the entry of the user who runs
 * them. The escaping of the Exec value is tested without the fixture.
 */
#include "OrvaneApp/Menu/LoginItem.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/ChildProcess.h"
#include "tests/support/LogCapture.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string and no error, so a check that some text is
// absent needs another check that the file is there.
std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh XDG_CONFIG_HOME for each test, restored afterwards.
class LoginItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-login-XXXXXX";
    // mkdtemp() writes the final name into its argument, hence the writable array, which is read
    // only after the call.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The value is copied into a string because setenv() may invalidate the pointer that getenv()
    // returned.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) previous_ = old;
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    // A variable that was unset before is unset again, since setting it to an empty string would
    // not be the same.
    if (previous_) {
      setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Built here and not taken from LoginItem, so that entryPath() is compared with an independent
  // value.
  fs::path entry() const { return root_ / "autostart" / "orvane.desktop"; }

  fs::path root_;
  std::optional<std::string> previous_;
};

TEST_F(LoginItemTest, EnablingWritesOneValidEntryAndDisablingRemovesIt) {
  EXPECT_EQ(LoginItem::entryPath(), entry());
  EXPECT_FALSE(LoginItem::isEnabled());

  LoginItem::setEnabled(true);
  ASSERT_TRUE(fs::is_regular_file(entry()));
  EXPECT_TRUE(LoginItem::isEnabled());
  const std::string text = readFile(entry());
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
  EXPECT_NE(text.find("Name=Orvane\n"), std::string::npos);
  // The running program is the test itself, so the entry has to name the test's own executable.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_NE(text.find("Exec=" + LoginItem::execValue(self) + "\n"), std::string::npos) << text;
  // Has the whole file checked by an outside tool, which must be installed for this test to pass.
  auto validate = test::ChildProcess::start({"desktop-file-validate", entry().string()});
  ASSERT_TRUE(validate) << validate.error();
  auto status = validate->waitForExit(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << text;

  // Enabling again writes nothing: the file keeps its inode and time.
  struct stat before {};
  ASSERT_EQ(stat(entry().c_str(), &before), 0);
  LoginItem::setEnabled(true);
  struct stat after {};
  ASSERT_EQ(stat(entry().c_str(), &after), 0);
  // Replacing the file would change its inode, and rewriting it in place would change its time, so
  // both are compared.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  std::vector<fs::path> files;
  for (const auto& item : fs::directory_iterator(entry().parent_path())) files.push_back(item.path());
  EXPECT_EQ(files, std::vector<fs::path>{entry()}) << "no temporary file is left";

  LoginItem::setEnabled(false);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(LoginItem::isEnabled());
}

TEST_F(LoginItemTest, DisablingWhenAbsentDoesNothing) {
  test::LogCapture log;
  LoginItem::setEnabled(false);
  // Not even the autostart folder may be created.
  EXPECT_FALSE(fs::exists(root_ / "autostart"));
  EXPECT_TRUE(log.messages("app").empty());
}

TEST_F(LoginItemTest, HiddenEntryReadsAsOffAndEnablingWritesItAnew) {
  fs::create_directories(entry().parent_path());
  // By the desktop entry rules Hidden=true means the entry counts as deleted, so the file exists
  // and still reads as off.
  std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nName=Orvane\nExec=/old/orvane\nHidden=true\n";
  EXPECT_FALSE(LoginItem::isEnabled());
  // Off already: disabling keeps the user's hidden entry.
  LoginItem::setEnabled(false);
  EXPECT_TRUE(fs::exists(entry()));

  LoginItem::setEnabled(true);
  EXPECT_TRUE(LoginItem::isEnabled());
  EXPECT_EQ(readFile(entry()).find("Hidden"), std::string::npos);

  // A key of another group does not count.
  std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nName=O\nExec=o\n[Desktop Action x]\nHidden=true\n";
  EXPECT_TRUE(LoginItem::isEnabled());
}

TEST_F(LoginItemTest, AnAutostartPathThatIsAFileLogsTheFailureAndReadsAsOff) {
  // A plain file where the folder should be makes the write fail even for root, whom missing
  // permissions would not stop.
  std::ofstream(root_ / "autostart") << "not a folder";
  test::LogCapture log;
  LoginItem::setEnabled(true);
  EXPECT_FALSE(LoginItem::isEnabled());
  const auto lines = log.messages("app");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("login item update failed: ")) << lines[0];
}

TEST_F(LoginItemTest, ADirectoryInPlaceOfTheEntryReadsAsOff) {
  // Creates a folder named orvane.desktop, so a check that the path merely exists would wrongly
  // read as on.
  fs::create_directories(entry());
  EXPECT_FALSE(LoginItem::isEnabled());
}

TEST(LoginItemExec, QuotesAndEscapesThePath) {
  struct Case {
    const char* path;
    const char* exec;
  };
  // A percent sign is doubled, as a single one starts a field code. A path with a space or a
  // special character is quoted, and inside the quotes a backslash goes before a quote, dollar,
  // backtick or backslash. Each backslash is then doubled once more, because the file format has
  // its own escaping: one backslash becomes two and then four, and a quote ends up with two before
  // it.
  const Case cases[] = {
      {"/usr/bin/orvane", "/usr/bin/orvane"},
      {"/opt/100%/orvane", "/opt/100%%/orvane"},
      {"/opt/my apps/orvane", R"("/opt/my apps/orvane")"},
      {R"(/opt/a"b/orvane)", R"("/opt/a\\"b/orvane")"},
      {"/opt/$HOME/`x`/orvane", R"("/opt/\\$HOME/\\`x\\`/orvane")"},
      {R"(/opt/back\slash)", R"("/opt/back\\\\slash")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(LoginItem::execValue(c.path), c.exec);
  }
}

}  // namespace
}  // namespace orvane
