#pragma once
// The search dialog's behaviour: one text of at most 1024 characters and the field to look
// for it in; it opens on "All".
#include <string>
#include <vector>

class CSearchDlg
{
public:
    enum Control { kField = 1053, kText = 1054 };
    struct Field
    {
        int stringId; // the item's data; -1 for a text that failed to load
        std::string text;
    };
    static constexpr const char* kCaption = "Search for specific calls";
    static constexpr size_t kMaxText = 1024;

    // The field list in order: "User ID", "Caller ID", "Comment", "All".
    static std::vector<Field> Fields();

    void OnInitDialog() { selected_ = 3; }
    int Selected() const { return selected_; }
    void OnOK(const std::string& text, int selected)
    {
        searchText = text;
        field = selected;
    }

    std::string searchText;
    int field = 0;

private:
    int selected_ = -1;
};
