/*
 * Loads the installer's expression file into a map keyed by each line's text, then answers
 * whole-text checks (Contains) and searches that return the first capture group (Lookup). Both run
 * every match through SafeMatch, so an expression that throws while matching counts only as no
 * match. Each Load clears the entries of any earlier load first.
 */
#include "capture/ExtensionList.h"

#include <boost/regex.hpp>
#include <fstream>

#include "capture/PluginLog.h"
#include "common/QVSysUtils.h"

ExtensionList::ExtensionList()
{
    Load();
}

ExtensionList::ExtensionList(const std::string& path)
{
    Load(path);
}

std::string ExtensionList::DefaultPath()
{
    return QVSysUtils::GetConfigFolderFor(true, QVSysUtils::GetCompany(), "") + "extensions.txt";
}

void ExtensionList::Load(const std::string& path)
{
    auto& log = PluginLog();
    expressions_.clear();
    std::ifstream file(path);
    if (!file) {
        log.Printf("Extensions - No extension list found.\n");
        return;
    }
    // A line that does not compile throws out of the loop: loading stops at that line, and the
    // expressions added before it stay.
    try {
        std::string line;
        while (std::getline(file, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back(); // written on Windows
            if (line.empty())
                continue;
            // The check against earlier expressions means that a line such as 100 is skipped once
            // 10.* is loaded.
            if (expressions_.count(line) || Contains(line)) {
                log.Printf("Extensions - skipping duplicate expression %s\n", line.c_str());
                continue;
            }
            log.Printf("Extensions - adding expression %s\n", line.c_str());
            expressions_.emplace(
                line, Entry{std::make_shared<const boost::regex>(line, boost::regex::perl), false});
        }
    } catch (const std::exception&) {
        log.Printf("Extensions - Error while loading extensions list.\n");
    }
    log.Printf("Extensions - Loading complete, %d extensions in list.\n",
               static_cast<int>(expressions_.size()));
}

template <class Fn> bool ExtensionList::SafeMatch(const std::string& key, Entry& entry, Fn&& fn)
{
    try {
        return fn(*entry.expression);
    } catch (const std::exception& e) {
        // The flag lives in the map entry, so each failing expression warns only once per load.
        if (!entry.failureLogged) {
            PluginLog().Printf("Extensions - ### WARNING ### expression %s failed while matching "
                               "(%s); taken as no match.\n",
                               key.c_str(), e.what());
            entry.failureLogged = true;
        }
        return false;
    }
}

bool ExtensionList::Contains(const std::string& text)
{
    for (auto& [key, entry] : expressions_) {
        if (SafeMatch(key, entry, [&](const boost::regex& r) { return boost::regex_match(text, r); }))
            return true;
    }
    return false;
}

bool ExtensionList::Lookup(const std::string& text, std::string& value)
{
    // The map is walked in key order, so when several expressions are found, the one whose text
    // sorts first gives the value.
    for (auto& [key, entry] : expressions_) {
        boost::smatch found;
        auto search = [&](const boost::regex& r) { return boost::regex_search(text, found, r); };
        if (!SafeMatch(key, entry, search))
            continue;
        value = found.size() > 1 && found[1].matched ? found[1].str() : std::string();
        return true;
    }
    return false;
}
