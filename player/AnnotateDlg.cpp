/*
 * Backs the annotate dialog's edit. OnInitDialog copies the stored comment into the edit text and
 * loads the predefined list. Typing and choosing then change only the edit text, and only OnOK
 * writes it back to comment, so closing without OnOK leaves comment as it was.
 */
#include "player/AnnotateDlg.h"

#include <filesystem>
#include <fstream>

namespace {

// Characters, not bytes: the limit is the number the user types.
size_t CountCharacters(const std::string& utf8)
{
    // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" counts
    // once.
    size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

} // namespace

const std::vector<std::string>& CAnnotateDlg::BuiltInComments()
{
    static const std::vector<std::string> comments = {
        "Product Interest", "Verbal Quote",    "Very Interested", "** Sale **",
        "Callback Again",   "Promised To Pay", "Abusive Call!",   "Complaint",
        "Order Detail",     "Address Detail",  "Private Call",    "Follow Up",
        "Interview",        "Charge Client",   "Dictation",       "Great Sales Technique"};
    return comments;
}

std::vector<std::string> CAnnotateDlg::loadPredefinedComments(const std::string& configFolder)
{
    std::vector<std::string> comments;
    const std::filesystem::path path = std::filesystem::path(configFolder) / "Comments.txt";
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) {
        std::ifstream in(path, std::ios::binary);
        std::string line;
        bool first = true;
        while (std::getline(in, line)) {
            // The byte-order mark is stripped from the first line only.
            if (first && line.rfind("\xEF\xBB\xBF", 0) == 0)
                line.erase(0, 3); // a UTF-8 mark
            first = false;
            // Drops the CR of CRLF line ends, so a line holding only "\r" becomes empty and is
            // skipped.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                comments.push_back(line);
        }
    }
    // A missing file, an unreadable file or one of only empty lines all fall back to the built-in
    // list.
    return comments.empty() ? BuiltInComments() : comments;
}

void CAnnotateDlg::OnInitDialog(const std::string& configFolder)
{
    edit_ = comment;
    predefined_ = loadPredefinedComments(configFolder);
}

bool CAnnotateDlg::OnEditChanged(const std::string& text)
{
    const size_t length = CountCharacters(text);
    // Text over the limit is still taken when it is no longer than the current text, so an
    // over-long predefined comment can be shortened one character at a time.
    if (length > kMaxTyped && length > CountCharacters(edit_))
        return false;
    edit_ = text;
    return true;
}

void CAnnotateDlg::OnPredefinedChosen(int index)
{
    // Out-of-range indexes, including -1, leave the edit unchanged.
    if (index >= 0 && index < static_cast<int>(predefined_.size()))
        edit_ = predefined_[index];
}
