// The window process's side of the hand-over to the page process: the UTF-16 form of an answer,
// the sealed memory file that carries it, and the private folder the extension is written to.

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cannot_run_here.hpp"

#include "runtime.hpp"

using namespace ostrel::shell::detail;

namespace {

std::u16string reference(const std::string& text) {
  glong n = 0;
  gunichar2* units = g_utf8_to_utf16(text.data(), static_cast<glong>(text.size()), nullptr, &n, nullptr);
  EXPECT_NE(units, nullptr) << "not valid UTF-8";
  std::u16string out(reinterpret_cast<const char16_t*>(units), static_cast<std::size_t>(n));
  g_free(units);
  return out;
}

std::u16string convert(const std::string& text) {
  std::u16string out(text.size(), u'\0');
  out.resize(utf8_to_utf16(text, out.data()));
  return out;
}

}  // namespace

TEST(PageExtension, ConvertsToUtf16) {
  // Characters of every length, placed across the 16-byte steps of the ASCII run.
  const std::string mixed = "{\"k\":\"abcdefghijklmno\xD0\xB4\"}0123456789abcde\xE2\x80\xA8xyz"
                            "\xF0\x9F\x98\x80"
                            "\xD0\xA1\xD1\x83\xD0\xBC\xD0\xBC\xD0\xB0 0123456789\xC2\xA0";
  for (std::size_t shift = 0; shift < 17; ++shift) {
    std::string shifted = std::string(shift, 'a') + mixed;
    EXPECT_EQ(convert(shifted), reference(shifted)) << "shift " << shift;
  }
  // Bytes that are no UTF-8 are not passed on as they are.
  struct Case {
    std::string in;
    std::u16string out;
  } bad[] = {
      {"\xFF", u"\uFFFD"},
      {"a\xD0", u"a\uFFFD"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},
      {"\xED\xA0\x80z", u"\uFFFDz"},
      {"\xF4\x90\x80\x80", u"\uFFFD"},
  };
  for (const auto& c : bad) EXPECT_EQ(convert(c.in), c.out) << c.in;
}

TEST(PageExtension, SealedFileHoldsTheWholeText) {
  // Converted in slices. Shifted by a byte at a time, the cuts between slices fall inside
  // characters of two and four bytes.
  std::string body;
  for (int i = 0; body.size() < (17u << 20); ++i) {
    body += "\"ООО «Ромашка» \xF0\x9F\x98\x80\xF0\x9F\x98\x80 Ёжик\"," + std::to_string(i % 10);
  }
  for (std::size_t shift = 0; shift < 5; ++shift) {
    std::string text = std::string(shift, ' ') + body;
    std::u16string expected;
    if (shift < 4) {
      expected = reference(text);
    } else {
      // Stray bytes come out as they do in one piece.
      text.insert(text.size() / 3, "\xFF\xD0\xF0\x9F");
      expected = convert(text);
    }
    int fd = sealed_answer_file(text);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    ASSERT_EQ(static_cast<std::size_t>(st.st_size), expected.size() * sizeof(char16_t)) << "shift " << shift;
    void* map = mmap(nullptr, st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    EXPECT_TRUE(std::u16string_view(static_cast<const char16_t*>(map), expected.size()) == expected)
        << "shift " << shift;
    munmap(map, st.st_size);
    // Nobody can change it once it has been handed over.
    const int seals = fcntl(fd, F_GET_SEALS);
    EXPECT_EQ(seals & (F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL),
              F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
    EXPECT_EQ(pwrite(fd, "x", 1, 0), -1);
    EXPECT_NE(ftruncate(fd, 2), 0);
    close(fd);
  }
}

namespace {

namespace fs = std::filesystem;

// A scratch folder and the two variables that name where the extension goes, restored at the end
// along with whatever the test installed.
struct ExtensionFolders {
  fs::path root;
  std::map<std::string, std::optional<std::string>> saved;

  ExtensionFolders() {
    char* made = g_dir_make_tmp("ostrel-runtime-XXXXXX", nullptr);
    EXPECT_NE(made, nullptr);
    root = made ? made : "";
    g_free(made);
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
      const char* value = g_getenv(name);
      saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
  }
  ~ExtensionFolders() {
    remove_page_extension();
    for (const auto& [name, value] : saved) {
      if (value) {
        g_setenv(name.c_str(), value->c_str(), TRUE);
      } else {
        g_unsetenv(name.c_str());
      }
    }
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  static void set(const char* name, const std::optional<fs::path>& value) {
    if (value) {
      g_setenv(name, value->c_str(), TRUE);
    } else {
      g_unsetenv(name);
    }
  }
  // A folder with `mode`, another user's where the test can make one (as root).
  fs::path folder(const std::string& name, mode_t mode, bool foreign = false) const {
    const fs::path path = root / name;
    fs::create_directories(path);
    if (foreign && geteuid() == 0) {
      EXPECT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }
};

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

}  // namespace

// The directory WebKit loads the library from is made only where no other user can rename it aside
// and put their own in its place; an unsafe folder is passed over for the next one.
TEST(PageExtension, IsMadeOnlyInAFolderNoOtherUserCanChange) {
  ExtensionFolders f;
  const fs::path shared = f.folder("shared", 0777, true);        // anyone may write, not sticky
  const fs::path group = f.folder("group", 0770);                 // ours, but the group may write
  const fs::path mine = f.folder("mine", 0700);
  const fs::path sticky = f.folder("sticky", 01777);              // as /tmp is
  const fs::path under_shared = f.folder("shared/mine", 0700);    // ours, in a folder anyone may change
  const fs::path linked = f.root / "link";
  fs::create_directory_symlink(shared, linked);
  const fs::path tmp = fs::canonical("/tmp");
  struct Case {
    std::optional<fs::path> runtime, tmpdir;
    fs::path expected;
  } cases[] = {
      {shared, mine, mine},
      {std::nullopt, shared, tmp},
      {shared, std::nullopt, tmp},
      {group, std::nullopt, tmp},
      {under_shared, sticky, sticky},
      {linked, mine, mine},
      {f.root / "missing", mine, mine},
      {mine, shared, mine},
  };
  for (const Case& c : cases) {
    const std::string label = "XDG_RUNTIME_DIR=" + (c.runtime ? c.runtime->string() : "(unset)") +
                              " TMPDIR=" + (c.tmpdir ? c.tmpdir->string() : "(unset)");
    ExtensionFolders::set("XDG_RUNTIME_DIR", c.runtime);
    ExtensionFolders::set("TMPDIR", c.tmpdir);
    const std::optional<std::string> made = install_page_extension();
    ASSERT_TRUE(made) << label;
    EXPECT_EQ(fs::path(*made).parent_path(), c.expected) << label;
    std::ifstream library(fs::path(*made) / "ostrel-page.so", std::ios::binary);
    EXPECT_TRUE(library.good()) << label;
    // Nothing is ever made in a folder that another user can change.
    for (const fs::path& unsafe : {shared, group, under_shared}) {
      EXPECT_EQ(names_in(unsafe), unsafe == shared ? std::set<std::string>{"mine"} : std::set<std::string>{})
          << label;
    }
    remove_page_extension();
    EXPECT_FALSE(fs::exists(*made)) << label;
  }

  // No folder left to use: none is made, and the window goes on without the extension.
  set_page_extension_parents(std::vector<std::string>{shared, group, under_shared, linked});
  EXPECT_FALSE(install_page_extension());
  set_page_extension_parents(std::nullopt);
  EXPECT_EQ(names_in(shared), std::set<std::string>{"mine"});
}

// Folders of programs no longer running go when the extension is installed; nothing else does,
// and in them only the library goes.
TEST(PageExtension, InstallingRemovesOnlyTheFoldersOfEndedPrograms) {
  ExtensionFolders f;
  const fs::path& runtime = f.root;
  ExtensionFolders::set("XDG_RUNTIME_DIR", runtime);

  auto folder = [&](const std::string& name) {
    fs::create_directory(runtime / name);
    std::ofstream(runtime / name / "ostrel-page.so") << "x";
    return runtime / name;
  };
  folder("ostrel-page-Ab12cd");                    // left by a program that was killed
  const fs::path running = folder("ostrel-page-Runnin");
  const int held = open(running.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);    // as its program holds it
  const fs::path elsewhere = folder("elsewhere");
  fs::create_directory_symlink(elsewhere, runtime / "ostrel-page-Linked");
  std::ofstream(runtime / "ostrel-page-AFile1") << "x";
  folder("ostrel-page-toolong");
  folder("ostrel-pagez-Ab12cd");
  // A user's own file in a left folder of that name: it and so the folder stay.
  const fs::path kept = folder("ostrel-page-Notes1");
  std::ofstream(kept / "notes.txt") << "мои заметки";
  fs::create_directory(kept / "sub");

  const std::optional<std::string> mine = install_page_extension();
  ASSERT_TRUE(mine);
  EXPECT_EQ(fs::path(*mine).parent_path(), fs::canonical(runtime));
  EXPECT_TRUE(fs::exists(fs::path(*mine) / "ostrel-page.so"));
  EXPECT_EQ(names_in(runtime), (std::set<std::string>{fs::path(*mine).filename(), "ostrel-page-Runnin", "elsewhere",
                                                      "ostrel-page-Linked", "ostrel-page-AFile1", "ostrel-page-toolong",
                                                      "ostrel-pagez-Ab12cd", "ostrel-page-Notes1"}));
  EXPECT_TRUE(fs::exists(elsewhere / "ostrel-page.so")) << "a link was followed";
  EXPECT_TRUE(fs::exists(running / "ostrel-page.so"));
  EXPECT_EQ(names_in(kept), (std::set<std::string>{"notes.txt", "sub"}));

  // Its own folder is held for as long as it is installed.
  const int probe = open(mine->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0);
  close(probe);

  // Once its program has ended, the running one's folder goes too; the one installed now stays.
  close(held);
  const std::optional<std::string> next = install_page_extension();
  ASSERT_TRUE(next);
  EXPECT_FALSE(fs::exists(running));
  EXPECT_FALSE(fs::exists(*mine)) << "the earlier installation is replaced";
  EXPECT_TRUE(fs::exists(fs::path(*next) / "ostrel-page.so"));
  EXPECT_EQ(names_in(kept), (std::set<std::string>{"notes.txt", "sub"}));
  remove_page_extension();
  EXPECT_FALSE(fs::exists(*next));
}

// A folder of that name that is a mount point shows another folder's files: not ours to empty,
// whether another file system (another device) or a folder of this one bound there.
TEST(PageExtension, InstallingLeavesAMountedFolderAlone) {
  ExtensionFolders f;
  ExtensionFolders::set("XDG_RUNTIME_DIR", f.root);
  const fs::path bound = f.root / "bound";
  fs::create_directory(bound);
  struct Mount {
    const char* name;
    const char* source;
    const char* type;
    unsigned long flags;
  } mounts[] = {{"ostrel-page-Tmpfs1", "ostrel-test", "tmpfs", MS_NOSUID | MS_NODEV},
                {"ostrel-page-Bound1", bound.c_str(), nullptr, MS_BIND}};
  struct Unmount {
    std::vector<fs::path> at;
    ~Unmount() {
      for (const fs::path& p : at) umount2(p.c_str(), MNT_DETACH);
    }
  } unmount;
  for (const Mount& m : mounts) {
    const fs::path point = f.root / m.name;
    fs::create_directory(point);
    if (mount(m.source, point.c_str(), m.type, m.flags, nullptr) != 0) {
      OSTREL_CANNOT_RUN_HERE() << "cannot mount a file system here: " << g_strerror(errno);
    }
    unmount.at.push_back(point);
    std::ofstream(point / "ostrel-page.so") << "x";
  }

  ASSERT_TRUE(install_page_extension());
  for (const Mount& m : mounts) EXPECT_TRUE(fs::exists(f.root / m.name / "ostrel-page.so")) << m.name;
}
