// The file service on Windows: wide paths only (a narrow string would go
// through the ANSI code page), reparse points opened as themselves.
#include <windows.h>

#include <algorithm>

#include "platform/crypto/crypto.h"
#include "platform/files/files.h"

namespace brivane::platform {
namespace {

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (ok()) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

std::wstring wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

std::string utf8(std::wstring_view w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Opens for reading without following a link or junction and without
// waiting on a pipe; only a regular disk file is kept.
HANDLE open_regular(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return h;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

std::optional<std::uint64_t> size_of(HANDLE h) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size) || size.QuadPart < 0) return std::nullopt;
    return std::uint64_t(size.QuadPart);
}

// Reads into out from offset until out is full or the file ends; how many
// bytes came, nothing on a read error.
std::optional<std::size_t> read_at(HANDLE h, std::uint64_t offset, char* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        OVERLAPPED at{};
        const std::uint64_t where = offset + got;
        at.Offset = DWORD(where);
        at.OffsetHigh = DWORD(where >> 32);
        DWORD n = 0;
        const DWORD ask = DWORD(std::min<std::size_t>(size - got, 1u << 30));
        if (!ReadFile(h, out + got, ask, &n, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return std::nullopt;
        }
        if (n == 0) break;
        got += n;
    }
    return got;
}

// What a save killed half-way left behind.
void remove_stale_temporaries(const std::wstring& folder, const std::wstring& prefix) {
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((folder + L"\\" + prefix + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring_view name = found.cFileName;
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix))
            DeleteFileW((folder + L"\\" + std::wstring(name)).c_str());
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

std::wstring hex_suffix() {
    std::uint8_t raw[3];
    if (!crypto::random_bytes(raw)) return {};
    static constexpr wchar_t digits[] = L"0123456789abcdef";
    std::wstring out;
    for (auto b : raw) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
    const Handle h(open_regular(path.wstring()));
    if (!h.ok()) return std::nullopt;
    const auto size = size_of(h.get());
    if (!size || *size > max_bytes) return std::nullopt;
    // The size can change under us: read at most one byte past the cap.
    std::string out(max_bytes + 1, '\0');
    const auto got = read_at(h.get(), 0, out.data(), out.size());
    if (!got || *got > max_bytes) return std::nullopt;
    out.resize(*got);
    return out;
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes) {
    const std::wstring target = path.wstring();
    const std::wstring folder = path.parent_path().wstring();
    const std::wstring prefix = L"." + path.filename().wstring() + L".";
    remove_stale_temporaries(folder, prefix);
    // Six random hex digits, as mkstemp gives on Linux; a name taken is
    // drawn again.
    std::wstring temp;
    HANDLE created = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 16 && created == INVALID_HANDLE_VALUE; ++attempt) {
        const std::wstring suffix = hex_suffix();
        if (suffix.empty()) break;
        temp = folder + L"\\" + prefix + suffix;
        created = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    Result<void> written;
    {
        const Handle h(created);
        if (!h.ok()) return error("cannot create file");
        while (written && !bytes.empty()) {
            DWORD n = 0;
            const DWORD ask = DWORD(std::min<std::size_t>(bytes.size(), 1u << 30));
            if (!WriteFile(h.get(), bytes.data(), ask, &n, nullptr) || n == 0) written = error("write failed");
            bytes.remove_prefix(n);
        }
        if (written && !FlushFileBuffers(h.get())) written = error("fsync failed");
    }
    // rename cannot replace a file here; this can, and returns only once the
    // move is on disk.
    if (written && !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        written = error("rename failed");
    if (!written) DeleteFileW(temp.c_str());
    return written;
}

struct Folder::Impl {
    std::wstring path;
};

Folder::Folder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;
Folder::~Folder() = default;

std::optional<Folder> Folder::open(const std::filesystem::path& path) {
    const std::wstring w = path.wstring();
    const DWORD attributes = GetFileAttributesW(w.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    return Folder(std::make_unique<Impl>(Impl{w}));
}

std::vector<FolderEntry> Folder::list(std::size_t max_entries) const {
    std::vector<FolderEntry> out;
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((impl_->path + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return out;
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        FolderEntry entry{utf8(name)};
        entry.regular = !(found.dwFileAttributes &
                          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
        entry.modified = std::int64_t((std::uint64_t(found.ftLastWriteTime.dwHighDateTime) << 32) |
                                      found.ftLastWriteTime.dwLowDateTime);
        out.push_back(std::move(entry));
    } while (out.size() < max_entries && FindNextFileW(find, &found));
    FindClose(find);
    return out;
}

std::optional<std::string> Folder::read_tail(const std::string& name, std::size_t window,
                                             std::size_t max_read) const {
    const std::wstring w = wide(name);
    if (w.empty()) return std::nullopt;
    const Handle h(open_regular(impl_->path + L"\\" + w));
    if (!h.ok()) return std::nullopt;
    const auto length = size_of(h.get());
    if (!length) return std::nullopt;
    window = std::size_t(std::min<std::uint64_t>(*length, window));
    std::string out(max_read, '\0');
    const auto got = read_at(h.get(), *length - window, out.data(), out.size());
    if (!got) return std::nullopt;
    out.resize(*got);
    return out;
}

}  // namespace brivane::platform
