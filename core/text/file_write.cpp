#include "core/text/file_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/text/text_utils.h"

namespace ost {

namespace {

// Longest file name the folders we write to accept (NAME_MAX on Linux).
constexpr size_t kNameMax = 255;
// A temporary's name adds ".", "." and 8 hex digits and ".tmp" to a stem.
constexpr size_t kStemMax = kNameMax - 14;

// The part of a temporary's name that identifies its target: the target's
// name, or for a long name its start (cut at a character boundary) and a
// hash of the whole, so that the temporary's name stays within the limit.
std::string temp_stem(const std::string& name) {
    if (name.size() <= kStemMax) return name;
    uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
    size_t cut = kStemMax - 9;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("{}~{:08x}", name.substr(0, cut), hash);
}

bool is_temp_of(std::string_view entry, std::string_view stem) {
    if (entry.size() != stem.size() + 14 || entry[0] != '.' || entry.substr(1, stem.size()) != stem)
        return false;
    std::string_view rest = entry.substr(1 + stem.size());
    if (rest[0] != '.' || rest.substr(9) != ".tmp") return false;
    for (char c : rest.substr(1, 8))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Removes the temporaries that earlier saves of the same target left behind
// when they were killed. A save in progress holds a lock on its temporary,
// so only abandoned ones go.
void remove_stale_temporaries(const std::filesystem::path& dir, const std::string& stem) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(d))
        if (is_temp_of(e->d_name, stem)) stale.emplace_back(e->d_name);
    ::closedir(d);
    for (const std::string& name : stale) {
        const std::filesystem::path p = dir.empty() ? std::filesystem::path(name) : dir / name;
        const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(p.c_str());
        ::close(fd);
    }
}

// The file a save replaces: a symbolic link is followed (through chains of
// links) so that the save writes through to its target and the link stays.
std::filesystem::path save_target(const std::filesystem::path& path) {
    std::filesystem::path p = path;
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        if (hops == 40) throw_errno(ELOOP);
        std::error_code ec;
        const std::filesystem::path link = std::filesystem::read_symlink(p, ec);
        if (ec) throw_errno(ec.value());
        p = link.is_absolute() ? link : p.parent_path() / link;
    }
}

class TempFile {
public:
    explicit TempFile(const std::filesystem::path& target) : dir_(target.parent_path()) {
        const std::string stem = temp_stem(target.filename().string());
        remove_stale_temporaries(dir_, stem);
        // Created with the mode of the file it replaces, so it is never
        // readable by more users than that file.
        struct stat st;
        const bool replaces = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        const mode_t mode = replaces ? st.st_mode & 07777 : 0666;
        std::random_device rd;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = fmt::format(".{}.{:08x}.tmp", stem, rd());
            path_ = dir_.empty() ? std::filesystem::path(name) : dir_ / name;
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd_ >= 0 || errno != EEXIST) break;
        }
        if (fd_ < 0) throw_errno(errno);
        // Marks the temporary as in use for remove_stale_temporaries.
        ::flock(fd_, LOCK_EX);
        // The umask may have taken bits the replaced file has.
        if (replaces) ::fchmod(fd_, mode);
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
        // The rename lives in the folder: sync it too, or a crash may bring
        // the old file back.
        const int dir_fd =
            ::open(dir_.empty() ? "." : dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd < 0) return;
        const int synced = ::fsync(dir_fd);
        const int err = errno;
        ::close(dir_fd);
        if (synced != 0 && err != EINVAL && err != EROFS) throw_errno(err);
    }

private:
    std::filesystem::path dir_;
    std::filesystem::path path_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace

void write_file_replacing(const std::filesystem::path& path, std::string_view bytes) {
    if (path.empty()) throw std::runtime_error("No file name");
    const std::filesystem::path target = save_target(path);
    TempFile tmp(target);
    tmp.write_all(bytes);
    tmp.commit(target);
}

}  // namespace ost
