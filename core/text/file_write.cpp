#include "core/text/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "core/text/text_utils.h"

namespace ost {

namespace {

class TempFile {
public:
    explicit TempFile(const std::filesystem::path& target) {
        std::filesystem::path dir = target.parent_path();
        std::random_device rd;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = fmt::format(".{}.{:08x}.tmp", target.filename().string(), rd());
            path_ = dir.empty() ? std::filesystem::path(name) : dir / name;
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0 || errno != EEXIST) break;
        }
        if (fd_ < 0) throw_errno(errno);
        // A replaced file keeps its permissions.
        struct stat st;
        if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::fchmod(fd_, st.st_mode & 07777);
    }
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void write_all(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                throw_errno(errno);
            }
            data.remove_prefix(static_cast<size_t>(n));
        }
    }

    void commit(const std::filesystem::path& target) {
        if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) throw_errno(errno);
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) throw_errno(errno);
        if (::rename(path_.c_str(), target.c_str()) != 0) throw_errno(errno);
        committed_ = true;
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace

void write_file_replacing(const std::filesystem::path& path, std::string_view bytes) {
    if (path.empty()) throw std::runtime_error("No file name");
    TempFile tmp(path);
    tmp.write_all(bytes);
    tmp.commit(path);
}

}  // namespace ost
