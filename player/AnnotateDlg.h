#pragma once
// The annotate dialog's behaviour: the comment of a recording, edited from a list of
// predefined comments ("Comments.txt" in the configuration folder, one UTF-8 comment a
// line, or the built-in ones) or typed, at most 1024 characters by typing.
#include <string>
#include <vector>

class CAnnotateDlg
{
public:
    enum Control { kPredefined = 1095, kEdit = 1052 };
    static constexpr const char* kCaption = "Annotate the call";
    static constexpr size_t kMaxTyped = 1024; // characters

    static const std::vector<std::string>& BuiltInComments();
    // The non-empty lines of <configFolder>/Comments.txt, else the built-in comments.
    static std::vector<std::string> loadPredefinedComments(const std::string& configFolder);

    void OnInitDialog(const std::string& configFolder);
    const std::vector<std::string>& Predefined() const { return predefined_; }
    const std::string& EditText() const { return edit_; }
    // Typing: true when the edit may take the new text (it may always get shorter).
    bool OnEditChanged(const std::string& text);
    // Choosing an entry replaces the whole text of the edit.
    void OnPredefinedChosen(int index);
    void OnOK() { comment = edit_; }

    std::string comment;

private:
    std::vector<std::string> predefined_;
    std::string edit_;
};
