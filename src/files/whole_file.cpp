#include "files/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "quorix/error.h"

namespace quorix {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(std::string_view who, std::string_view action, const fs::path& path,
                       std::string_view reason) {
  throw Error(std::string(who) + ": cannot " + std::string(action) + " '" + path.string() +
              "': " + std::string(reason));
}

[[noreturn]] void Fail(std::string_view who, std::string_view action, const fs::path& path,
                       int error) {
  Fail(who, action, path, std::generic_category().message(error));
}

// What stands at a path that is to be read or replaced, as a reason to refuse it.
const char* NotAFile(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder";
  if (!S_ISREG(mode)) return "it is not a regular file";
  return nullptr;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a late write error is seen; answers 0 or errno.
  int Close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// The temporary file of one replacement, removed unless it was renamed over the target.
class PendingFile {
 public:
  // A new file gets the usual permissions (0666 less the umask); a replacement gets
  // those of the file it replaces.
  PendingFile(const fs::path& target, const struct stat* replaced, std::string_view who);
  ~PendingFile() {
    if (!renamed_) ::unlink(path_.c_str());
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  Descriptor& descriptor() { return descriptor_; }
  int RenameOver(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
    renamed_ = true;
    return 0;
  }

 private:
  static int Create(const fs::path& target, mode_t mode, fs::path& path);

  fs::path path_;
  Descriptor descriptor_;
  bool renamed_ = false;
};

PendingFile::PendingFile(const fs::path& target, const struct stat* replaced, std::string_view who)
    : descriptor_(Create(target, 0666, path_)) {
  if (descriptor_.get() < 0) Fail(who, "write", target, errno);
  if (replaced && ::fchmod(descriptor_.get(), replaced->st_mode & 07777) != 0) {
    const int error = errno;
    ::unlink(path_.c_str());
    Fail(who, "write", target, error);
  }
}

// A hidden name next to the target that no other file has.
int PendingFile::Create(const fs::path& target, mode_t mode, fs::path& path) {
  thread_local std::mt19937_64 names{std::random_device{}()};
  for (;;) {
    path = target;
    path.replace_filename("." + target.filename().string() + "." + std::to_string(names()) +
                          ".tmp");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
}

int WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace

std::string ReadWholeFile(const fs::path& path, std::string_view who) {
  // Not blocking: a pipe at the path is refused below instead of waiting for a writer.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) Fail(who, "read", path, errno);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) Fail(who, "read", path, errno);
  if (const char* reason = NotAFile(status.st_mode)) Fail(who, "read", path, reason);
  std::string content;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail(who, "read", path, errno);
    }
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

void ReplaceWholeFile(const fs::path& given, std::string_view content, std::string_view who) {
  if (!given.has_filename()) Fail(who, "write", given, "it names a folder");
  // Through a symbolic link to the file it names, so that the rename replaces that
  // file and the link stays.
  std::error_code ec;
  fs::path path = fs::weakly_canonical(given, ec);
  if (ec) path = given;
  struct stat existing {};
  const bool replacing = ::stat(path.c_str(), &existing) == 0;
  if (replacing) {
    if (const char* reason = NotAFile(existing.st_mode)) Fail(who, "write", path, reason);
    // Renaming over a file needs no write permission on it; keep the file's own.
    if ((existing.st_mode & 0222) == 0) Fail(who, "write", path, "it is read-only");
  } else if (errno != ENOENT) {
    Fail(who, "write", path, errno);
  }
  PendingFile pending(path, replacing ? &existing : nullptr, who);
  if (const int error = WriteAll(pending.descriptor().get(), content))
    Fail(who, "write", path, error);
  // On disk before the rename, so that a crash leaves the old file or the new one.
  if (::fsync(pending.descriptor().get()) != 0) Fail(who, "write", path, errno);
  if (const int error = pending.descriptor().Close()) Fail(who, "write", path, error);
  if (const int error = pending.RenameOver(path)) Fail(who, "write", path, error);
}

}  // namespace quorix
