// The window process's side of the hand-over to the page process: the UTF-16 form of an answer,
// the sealed memory file that carries it, and the private folder the extension is written to.

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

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

// Folders of programs no longer running go when the extension is installed; nothing else does.
TEST(PageExtension, InstallingRemovesOnlyTheFoldersOfEndedPrograms) {
  namespace fs = std::filesystem;
  char* made = g_dir_make_tmp("ostrel-runtime-XXXXXX", nullptr);
  ASSERT_NE(made, nullptr);
  const fs::path runtime = made;
  g_free(made);
  const char* saved = g_getenv("XDG_RUNTIME_DIR");
  const std::string previous = saved ? saved : "";
  g_setenv("XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
  struct Restore {
    fs::path runtime;
    std::string previous;
    bool had;
    ~Restore() {
      remove_page_extension();
      if (had) {
        g_setenv("XDG_RUNTIME_DIR", previous.c_str(), TRUE);
      } else {
        g_unsetenv("XDG_RUNTIME_DIR");
      }
      std::error_code ec;
      fs::remove_all(runtime, ec);
    }
  } restore{runtime, previous, saved != nullptr};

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

  const std::optional<std::string> mine = install_page_extension();
  ASSERT_TRUE(mine);
  EXPECT_TRUE(fs::exists(fs::path(*mine) / "ostrel-page.so"));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(runtime)) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{fs::path(*mine).filename(), "ostrel-page-Runnin", "elsewhere",
                                          "ostrel-page-Linked", "ostrel-page-AFile1", "ostrel-page-toolong",
                                          "ostrel-pagez-Ab12cd"}));
  EXPECT_TRUE(fs::exists(elsewhere / "ostrel-page.so")) << "a link was followed";
  EXPECT_TRUE(fs::exists(running / "ostrel-page.so"));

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
  remove_page_extension();
  EXPECT_FALSE(fs::exists(*next));
}
