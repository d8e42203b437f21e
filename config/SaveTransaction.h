#pragma once
// One OK of the editor stores everything or nothing. While a SaveTransaction is open on the
// saving thread, every settings document that the editor would rewrite is written aside
// instead (a synced temporary file beside it) and every registry value it would store is
// noted; reads of a document see what was written aside, so a file changed twice in one OK
// keeps both changes. Commit then stores the registry values (putting back the ones already
// stored when one fails) and puts the files in place; without Commit, or when anything
// failed, nothing of it reaches the real files and the temporaries are removed.
// Threading: one transaction at a time, used by the thread that opened it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zyrconfig {

class SaveTransaction
{
public:
    SaveTransaction();
    ~SaveTransaction(); // removes whatever was written aside and not committed
    SaveTransaction(const SaveTransaction&) = delete;
    SaveTransaction& operator=(const SaveTransaction&) = delete;

    // The transaction open on this thread, or none.
    static SaveTransaction* Active();

    // Writes the text aside for `path`; an error text (what could not be written), empty on success.
    std::string StageFile(const std::string& path, const std::string& text, unsigned mode);
    // The text written aside for `path`, when there is one.
    std::optional<std::string> StagedText(const std::string& path) const;
    // The temporary file that holds it, for readers that want a file.
    std::optional<std::string> StagedFile(const std::string& path) const;
    void StageRegistryNumber(const std::string& keyPath, const std::string& name, uint32_t value);

    // Stores it all; the failures' texts, empty on success. After a failure nothing changed
    // (a file that cannot be put in place after others were is the one exception: it is named).
    std::vector<std::string> Commit();

private:
    struct File
    {
        std::string path, temporary, text;
    };
    struct Value
    {
        std::string keyPath, name;
        uint32_t value;
    };
    File* Find(const std::string& path);
    const File* Find(const std::string& path) const;
    std::vector<std::string> StoreRegistry();
    void Discard();

    std::vector<File> files_;
    std::vector<Value> values_;
    SaveTransaction* outer_;
};

} // namespace zyrconfig
