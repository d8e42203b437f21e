#pragma once
// ExtensionList: the installer's rules in extensions.txt that map the text by which the
// capture engine knows a phone (its address text) to the name of a configured terminal.
// One Perl-syntax regular expression per line; the first expression found in a text gives
// the text of its first capture group. Expressions are kept ordered by their text, without
// duplicates (a line that an earlier expression matches in full counts as a duplicate).
// Error style: a missing or broken file leaves what could be loaded and is logged; an
// expression that fails while matching counts as no match and is logged once.
// Threading: loaded once, then used by the owning capture thread only.
#include <map>
#include <memory>
#include <string>

// Only declared here: the regex library's headers, which cost each file that includes them
// seconds of compile time, are included only where the expressions are built and run.
#include <boost/regex_fwd.hpp>

class ExtensionList
{
public:
    // Loads the file of the default path.
    ExtensionList();
    // Loads the given file (tests and tools).
    explicit ExtensionList(const std::string& path);

    // extensions.txt in the maker-level Configuration folder (created when missing).
    static std::string DefaultPath();

    void Load() { Load(DefaultPath()); }
    void Load(const std::string& path);

    // True when some expression matches the whole text.
    bool Contains(const std::string& text);
    // True when some expression is found in the text; value = its first group ("" when the
    // group is missing or did not take part).
    bool Lookup(const std::string& text, std::string& value);
    size_t Size() const { return expressions_.size(); }

private:
    struct Entry
    {
        std::shared_ptr<const boost::regex> expression;
        bool failureLogged = false;
    };
    // Runs a match that may throw (an expression too complex for the text); false then.
    template <class Fn> bool SafeMatch(const std::string& key, Entry& entry, Fn&& fn);

    std::map<std::string, Entry> expressions_;
};
