#pragma once
// The folders a fuzz target's settings, registry and logs live in: one private tree in
// memory (/dev/shm unless TMPDIR names another folder), made once per process and removed
// when it ends, with every folder variable of the programs pointed into it. Nothing a
// target writes reaches the real user's or machine's folders, and saves (each synced and
// renamed) cost microseconds instead of a disk's milliseconds.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

struct FuzzFolders
{
    std::filesystem::path root;
    FuzzFolders()
    {
        const char* dir = std::getenv("TMPDIR");
        std::string base = dir && *dir ? dir : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string tmpl = base + "/zyr-fuzz-XXXXXX";
        if (!mkdtemp(tmpl.data()))
            std::abort();
        root = tmpl;
        const std::pair<const char*, const char*> folders[] = {
            {"ZYR_COMMON_APPDATA", "common"},
            {"HOME", "home"},
            {"XDG_CONFIG_HOME", "home/.config"},
            {"XDG_DATA_HOME", "home/.local/share"},
            {"XDG_DOCUMENTS_DIR", "home/Documents"},
            {"XDG_CACHE_HOME", "home/.cache"},
            {"XDG_RUNTIME_DIR", "run"},
        };
        for (const auto& [name, rel] : folders) {
            std::filesystem::create_directories(root / rel);
            setenv(name, (root / rel).c_str(), 1);
        }
        std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
        setenv("TMPDIR", root.c_str(), 1);
    }
    ~FuzzFolders()
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

inline const FuzzFolders& PrivateFolders()
{
    static const FuzzFolders folders;
    return folders;
}

// The input cut into the texts of several files at each line "=====" (the seeds show the
// form); a part that is missing leaves its file absent.
inline std::vector<std::string_view> FuzzParts(const uint8_t* data, size_t size, size_t most)
{
    std::vector<std::string_view> parts;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    constexpr std::string_view kCut = "\n=====\n";
    while (parts.size() + 1 < most) {
        const size_t at = rest.find(kCut);
        if (at == std::string_view::npos)
            break;
        parts.push_back(rest.substr(0, at));
        rest.remove_prefix(at + kCut.size());
    }
    parts.push_back(rest);
    return parts;
}

// Writes the text to the file (making its folder), or removes the file when there is no
// text part for it. Returns false when the file cannot be written.
inline bool PutFuzzFile(const std::filesystem::path& file, const std::string_view* text)
{
    std::error_code ec;
    if (!text) {
        std::filesystem::remove(file, ec);
        return true;
    }
    std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text->data(), static_cast<std::streamsize>(text->size()));
    return static_cast<bool>(out.flush());
}

// The file's whole text, empty when it cannot be read.
inline std::string FuzzFileText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
