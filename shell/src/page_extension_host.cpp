// The window process's side of the page-process extension (page_extension/): its library is
// carried inside the executable and written at start-up into a private directory that WebKit
// loads it from; answers go to it as sealed memory files.
//
// WebKit's page process loads whatever library that directory holds when it starts, so the
// directory is made only in a folder that no other user can change: another user who could rename
// it aside and put one of their own in its place would have their code run as ours.
//
// The directory is locked (flock) for the life of the process that made it. A process that ends
// without removing it (killed, crashed) leaves it unlocked, and the next start removes it.

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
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
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ostrel/log_line.hpp"
#include "ostrel/utf8.hpp"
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
constexpr std::size_t kDirNameSize = kDirPrefix.size() + kDirSuffix;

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

// The installed extension, kept so that any way out of the process can remove it: the end of the
// main loop, a fatal fault on a command thread, a lost display inside Xlib. Whoever clears the flag
// removes it, through the descriptors (no path is looked up again, nothing is allocated).
std::atomic<bool> g_installed{false};
int g_installed_parent = -1;  // the folder it was made in
int g_installed_dir = -1;     // the directory itself, locked until it is removed
char g_installed_name[kDirNameSize + 1];

std::mutex g_parents_mutex;
std::optional<std::vector<std::string>> g_parents_override;

void log_skipped(const std::string& candidate, const std::string& why) {
  log_line("[shell] not making the page extension's folder in " + escape_controls(candidate) + ": " + why);
}

// Whether a folder may hold ours (or lie on the way to it): one that only this user (or root) can
// change, or a sticky one such as /tmp, where nobody renames or removes what is not theirs.
// Otherwise why not.
std::optional<std::string> unsafe(const struct stat& st, const std::string& path) {
  if (!S_ISDIR(st.st_mode)) return escape_controls(path) + " is not a folder";
  if (st.st_uid != geteuid() && st.st_uid != 0) return escape_controls(path) + " belongs to another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return "other users can change " + escape_controls(path);
  }
  return std::nullopt;
}

// The candidate folder opened for reading, when it and every folder above it pass `unsafe`: so
// nothing on the way can be swapped either. The path is taken with its links resolved, and walked
// from the root without following any. Otherwise -1, and why in `why`.
int open_private_folder(const std::string& candidate, std::string& resolved, std::string& why) {
  char* real = realpath(candidate.c_str(), nullptr);
  if (!real) {
    why = g_strerror(errno);
    return -1;
  }
  resolved = real;
  free(real);
  int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::string walked = "/";
  std::size_t at = 1;
  while (fd >= 0) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      why = g_strerror(errno);
      break;
    }
    if (auto bad = unsafe(st, walked)) {
      why = *bad;
      break;
    }
    if (at >= resolved.size()) {
      // Opened again for reading: the listing of left-behind directories needs it.
      const int folder = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (folder < 0) why = g_strerror(errno);
      close(fd);
      return folder;
    }
    std::size_t end = resolved.find('/', at);
    if (end == std::string::npos) end = resolved.size();
    const std::string part = resolved.substr(at, end - at);
    walked = resolved.substr(0, end);
    at = end + 1;
    const int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) why = errno == ENOTDIR || errno == ELOOP ? escape_controls(walked) + " is not a folder" : g_strerror(errno);
    close(fd);
    fd = next;
  }
  if (fd < 0 && why.empty()) why = g_strerror(errno);
  if (fd >= 0) close(fd);
  return -1;
}

// A fresh private directory in the folder `parent` (its path ending in "/", open as `parent_fd`),
// locked for this process where the file system has locks; its descriptor is returned, its name
// written to `name`. A start that finds the directory before it is locked takes it for one left
// behind and removes it: then another name is tried.
int make_locked_dir(const std::string& parent, int parent_fd, char* name) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string dir = parent + std::string(kDirPrefix) + std::string(kDirSuffix, 'X');
    if (!g_mkdtemp_full(dir.data(), 0700)) return -1;
    const std::string made = dir.substr(dir.size() - kDirNameSize);
    const int fd = openat(parent_fd, made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      const int err = errno;
      unlinkat(parent_fd, made.c_str(), AT_REMOVEDIR);
      errno = err;
      return -1;
    }
    std::memcpy(name, made.c_str(), kDirNameSize + 1);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        close(fd);
        continue;
      }
      return fd;  // no locks here: nothing is ever removed as left behind either
    }
    // Locked, but perhaps only after a start removed it.
    struct stat held {}, named {};
    if (fstat(fd, &held) == 0 && held.st_nlink > 0 && fstatat(parent_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      return fd;
    }
    close(fd);
  }
  errno = EEXIST;
  return -1;
}

// Removes the page-extension directories in the folder `parent` that no running process holds:
// ours by name and owner, real directories on the folder's own device, their lock free. Only the
// library goes, and then the directory if that left it empty: whatever else is inside stays.
void remove_abandoned_dirs(int parent) {
  struct stat folder {};
  const int listed = openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* listing = fdopendir(listed);
  if (!listing) {
    close(listed);
    return;
  }
  if (fstat(parent, &folder) != 0) {
    closedir(listing);
    return;
  }
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.size() != kDirNameSize || !name.starts_with(kDirPrefix)) continue;
    const int dir = openat(parent, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) continue;
    struct stat st {};
    struct statx sx {};
    // A mount point is another file system's folder, whatever its name here.
    const bool mount_root = statx(dir, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) == 0 &&
                            (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                            (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    if (fstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || st.st_dev != folder.st_dev ||
        mount_root || flock(dir, LOCK_EX | LOCK_NB) != 0) {
      close(dir);
      continue;
    }
    // Emptied and removed while locked, so that a start making it just now sees it gone.
    unlinkat(dir, kLibraryName, 0);
    unlinkat(parent, entry->d_name, AT_REMOVEDIR);
    close(dir);
  }
  closedir(listing);
}

// Writes the library into a fresh directory in `candidate`; the directory's path, or nullopt
// (logged) when the folder is not private or the directory cannot be made there.
std::optional<std::string> install_in(const std::string& candidate) {
  std::string parent, why;
  const int parent_fd = open_private_folder(candidate, parent, why);
  if (parent_fd < 0) {
    log_skipped(candidate, why);
    return std::nullopt;
  }
  const std::string dir = parent + (parent.ends_with('/') ? "" : "/");
  if (dir.size() + kDirNameSize + 1 + std::strlen(kLibraryName) >= PATH_MAX) {
    log_skipped(candidate, g_strerror(ENAMETOOLONG));
    close(parent_fd);
    return std::nullopt;
  }
  char name[kDirNameSize + 1];
  const int dir_fd = make_locked_dir(dir, parent_fd, name);
  if (dir_fd < 0) {
    log_skipped(candidate, g_strerror(errno));
    close(parent_fd);
    return std::nullopt;
  }
  int fd = openat(dir_fd, kLibraryName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0500);
  const auto size = static_cast<std::size_t>(ostrel_page_extension_end - ostrel_page_extension_start);
  bool ok = fd >= 0 && write_all(fd, reinterpret_cast<const char*>(ostrel_page_extension_start), size);
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (!ok) {
    log_line("[shell] cannot write the page extension in " + escape_controls(dir + name) + ": " + g_strerror(errno));
    unlinkat(dir_fd, kLibraryName, 0);
    unlinkat(parent_fd, name, AT_REMOVEDIR);
    close(dir_fd);
    close(parent_fd);
    return std::nullopt;
  }
  remove_abandoned_dirs(parent_fd);
  // An extension still installed (an earlier window of this process) goes before its record does.
  remove_page_extension();
  std::memcpy(g_installed_name, name, sizeof name);
  g_installed_parent = parent_fd;
  g_installed_dir = dir_fd;
  g_installed.store(true);
  return dir + name;
}
}  // namespace

std::vector<std::string> page_extension_parents() {
  {
    std::lock_guard lock(g_parents_mutex);
    if (g_parents_override) return *g_parents_override;
  }
  std::vector<std::string> parents;
  // TMPDIR read here each time: GLib's g_get_tmp_dir() keeps the first value it saw.
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = g_getenv(name);
    if (value && *value) parents.emplace_back(value);
  }
  parents.emplace_back("/tmp");
  return parents;
}

void set_page_extension_parents(std::optional<std::vector<std::string>> parents) {
  std::lock_guard lock(g_parents_mutex);
  g_parents_override = std::move(parents);
}

std::optional<std::string> install_page_extension() {
  std::vector<std::string> tried;
  for (const std::string& candidate : page_extension_parents()) {
    if (std::find(tried.begin(), tried.end(), candidate) != tried.end()) continue;
    tried.push_back(candidate);
    if (auto dir = install_in(candidate)) return dir;
  }
  log_line("[shell] no folder that only this user can change for the page extension; the page runs without it");
  return std::nullopt;
}

void remove_page_extension() noexcept {
  if (!g_installed.exchange(false)) return;
  unlinkat(g_installed_dir, kLibraryName, 0);
  unlinkat(g_installed_parent, g_installed_name, AT_REMOVEDIR);
  // Unlocked only once gone: a start never finds it unlocked with the library still in it.
  close(g_installed_dir);
  close(g_installed_parent);
  g_installed_dir = -1;
  g_installed_parent = -1;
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
