// The window process's side of the page-process extension (page_extension/): its library is
// carried inside the executable and written at start-up into a private directory that WebKit
// loads it from; answers go to it as sealed memory files.
//
// The directory is locked (flock) for the life of the process that made it. A process that ends
// without removing it (killed, crashed) leaves it unlocked, and the next start removes it.

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "runtime.hpp"

// The extension's bytes, placed here by the assembler (see CMakeLists.txt).
asm(".section .rodata.ostrel_page_extension,\"a\",@progbits\n"
    ".balign 16\n"
    ".globl ostrel_page_extension_start\n"
    ".hidden ostrel_page_extension_start\n"
    "ostrel_page_extension_start:\n"
    ".incbin \"" OSTREL_PAGE_EXTENSION_FILE "\"\n"
    ".globl ostrel_page_extension_end\n"
    ".hidden ostrel_page_extension_end\n"
    "ostrel_page_extension_end:\n"
    ".previous\n");
extern "C" const unsigned char ostrel_page_extension_start[];
extern "C" const unsigned char ostrel_page_extension_end[];

namespace ostrel::shell::detail {

namespace {
constexpr const char* kLibraryName = "ostrel-page.so";
constexpr std::string_view kDirPrefix = "ostrel-page-";
constexpr std::size_t kDirSuffix = 6;  // mkdtemp's XXXXXX

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The installed extension's paths, kept so that any way out of the process can remove them: the
// end of the main loop, a fatal fault on a command thread, a lost display inside Xlib. Whoever
// clears the flag removes them; nothing is allocated then.
std::atomic<bool> g_installed{false};
char g_installed_dir[PATH_MAX];
char g_installed_file[PATH_MAX];
int g_installed_lock = -1;  // the directory, open and locked until it is removed

void remove_dir(const std::string& dir, int lock) {
  g_unlink((dir + "/" + kLibraryName).c_str());
  g_rmdir(dir.c_str());
  if (lock >= 0) close(lock);
}

// A fresh private directory under `parent`, locked for this process; its lock's descriptor is
// returned in `lock` (-1 where the file system has no locks). A start that finds the directory
// before it is locked takes it for one left behind and removes it: then another name is tried.
std::optional<std::string> make_locked_dir(const std::string& parent, int& lock) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string dir = parent + "/" + std::string(kDirPrefix) + std::string(kDirSuffix, 'X');
    if (!g_mkdtemp_full(dir.data(), 0700)) return std::nullopt;
    lock = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0) {
      if (errno == ENOENT) continue;
      g_rmdir(dir.c_str());
      return std::nullopt;
    }
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
      const bool taken = errno == EWOULDBLOCK;
      close(lock);
      lock = -1;
      if (taken) continue;
      return dir;  // no locks here: nothing is ever removed as left behind either
    }
    // Locked, but perhaps only after a start removed it.
    struct stat held {}, named {};
    if (fstat(lock, &held) == 0 && held.st_nlink > 0 && stat(dir.c_str(), &named) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      return dir;
    }
    close(lock);
    lock = -1;
  }
  errno = EEXIST;
  return std::nullopt;
}

// Removes the page-extension directories under `parent` that no running process holds: ours by
// name and owner, real directories, their lock free.
void remove_abandoned_dirs(const std::string& parent) {
  DIR* listing = opendir(parent.c_str());
  if (!listing) return;
  const uid_t uid = getuid();
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.size() != kDirPrefix.size() + kDirSuffix || !name.starts_with(kDirPrefix)) continue;
    const int dir = openat(dirfd(listing), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) continue;
    struct stat st {};
    if (fstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid || flock(dir, LOCK_EX | LOCK_NB) != 0) {
      close(dir);
      continue;
    }
    // Emptied and removed while locked, so that a start making it just now sees it gone.
    if (DIR* inside = fdopendir(dup(dir))) {
      while (const dirent* file = readdir(inside)) {
        if (std::strcmp(file->d_name, ".") != 0 && std::strcmp(file->d_name, "..") != 0) {
          unlinkat(dir, file->d_name, 0);
        }
      }
      closedir(inside);
    }
    unlinkat(dirfd(listing), entry->d_name, AT_REMOVEDIR);
    close(dir);
  }
  closedir(listing);
}
}  // namespace

std::optional<std::string> install_page_extension() {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  const std::string parent = runtime && *runtime ? runtime : g_get_tmp_dir();
  if (parent.size() + 1 + kDirPrefix.size() + kDirSuffix + 1 + std::strlen(kLibraryName) >= sizeof g_installed_file) {
    g_printerr("[shell] cannot make a directory for the page extension: %s\n", g_strerror(ENAMETOOLONG));
    return std::nullopt;
  }
  int lock = -1;
  const std::optional<std::string> made = make_locked_dir(parent, lock);
  if (!made) {
    g_printerr("[shell] cannot make a directory for the page extension: %s\n", g_strerror(errno));
    return std::nullopt;
  }
  const std::string& dir = *made;
  const std::string file = dir + "/" + kLibraryName;
  int fd = g_open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0500);
  const auto size = static_cast<std::size_t>(ostrel_page_extension_end - ostrel_page_extension_start);
  bool ok = fd >= 0 && write_all(fd, reinterpret_cast<const char*>(ostrel_page_extension_start), size);
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (!ok) {
    g_printerr("[shell] cannot write the page extension: %s\n", g_strerror(errno));
    remove_dir(dir, lock);
    return std::nullopt;
  }
  remove_abandoned_dirs(parent);
  // An extension still installed (an earlier window of this process) goes before its record does.
  remove_page_extension();
  std::memcpy(g_installed_dir, dir.c_str(), dir.size() + 1);
  std::memcpy(g_installed_file, file.c_str(), file.size() + 1);
  g_installed_lock = lock;
  g_installed.store(true);
  return dir;
}

void remove_page_extension() noexcept {
  if (!g_installed.exchange(false)) return;
  unlink(g_installed_file);
  rmdir(g_installed_dir);
  // Unlocked only once gone: a start never finds it unlocked with the library still in it.
  if (g_installed_lock >= 0) close(g_installed_lock);
  g_installed_lock = -1;
}

std::size_t utf8_to_utf16(std::string_view text, char16_t* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0, o = 0;
  auto cont = [&](std::size_t k) { return k < n && (in[k] & 0xC0) == 0x80; };
  while (i < n) {
#if defined(__SSE2__)
    if (i + 16 <= n) {
      // Sixteen bytes at a time while they are ASCII. The whole block is widened and what follows
      // its ASCII start written over; the output never runs ahead of the input.
      const __m128i zero = _mm_setzero_si128();
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), _mm_unpacklo_epi8(v, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + 8), _mm_unpackhi_epi8(v, zero));
      const int mask = _mm_movemask_epi8(v);
      if (mask == 0) {
        i += 16;
        o += 16;
        continue;
      }
      const int ascii = __builtin_ctz(static_cast<unsigned>(mask));
      i += static_cast<std::size_t>(ascii);
      o += static_cast<std::size_t>(ascii);
    }
#endif
    // One character, and the rest of a run of characters beyond ASCII (a word in Cyrillic).
    do {
      const unsigned c = in[i];
      unsigned cp = 0xFFFD;  // our texts are valid UTF-8; a stray byte is not passed on as is
      std::size_t len = 1;
      if (c < 0x80) {
        cp = c;
      } else if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
        cp = ((c & 0x1F) << 6) | (in[i + 1] & 0x3Fu);
        len = 2;
      } else if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
        cp = ((c & 0x0F) << 12) | ((in[i + 1] & 0x3Fu) << 6) | (in[i + 2] & 0x3Fu);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        len = 3;
      } else if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
        cp = ((c & 0x07) << 18) | ((in[i + 1] & 0x3Fu) << 12) | ((in[i + 2] & 0x3Fu) << 6) |
             (in[i + 3] & 0x3Fu);
        if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
        len = 4;
      }
      if (cp >= 0x10000) {
        out[o++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        out[o++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        out[o++] = static_cast<char16_t>(cp);
      }
      i += len;
    } while (i < n && in[i] >= 0x80);
  }
  return o;
}

int sealed_answer_file(std::string_view text) {
  int fd = memfd_create("ostrel-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  // Converted a slice at a time into a small buffer and written: writing into a mapping of the
  // file faults on every page and takes three times as long.
  constexpr std::size_t kSlice = 256 << 10;
  std::u16string buffer;
  bool ok = true;
  for (std::size_t i = 0; ok && i < text.size();) {
    std::size_t end = std::min(text.size(), i + kSlice);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    buffer.resize(std::max(buffer.size(), end - i));
    const std::size_t units = utf8_to_utf16(text.substr(i, end - i), buffer.data());
    ok = write_all(fd, reinterpret_cast<const char*>(buffer.data()), units * sizeof(char16_t));
    i = end;
  }
  if (!ok || text.empty() ||
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace ostrel::shell::detail

namespace ostrel::shell {

void remove_window_files() noexcept { detail::remove_page_extension(); }

}  // namespace ostrel::shell
