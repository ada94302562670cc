#pragma once
// An exclusive lock on a file, between processes (flock on POSIX, LockFileEx on Windows), released
// when the object goes or the process ends however it ends.
#include <filesystem>

namespace orvane::backend {

class FileLock {
 public:
  // Tries once; locked() says whether the lock is held. The file is made when missing.
  explicit FileLock(const std::filesystem::path& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool locked() const { return locked_; }

 private:
#ifdef _WIN32
  void* handle_ = nullptr;  // a HANDLE
#else
  int fd_ = -1;
#endif
  bool locked_ = false;
};

}  // namespace orvane::backend
