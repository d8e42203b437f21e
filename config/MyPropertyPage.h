#pragma once
// What every page of the editor's sheet does, apart from how it is shown: which controls
// are enabled, whether the values may be taken (on leaving the page and on OK), and what
// OK stores. Control ids are those of the page dialogs, so tables of cases read alike.
#include <optional>
#include <string>

namespace zyrconfig {

struct PageError
{
    int control;         // the control that gets the focus
    std::string message; // shown with an exclamation icon
};

class CMyPropertyPage
{
public:
    virtual ~CMyPropertyPage() = default;
    // The page is shown for the first time.
    virtual void OnInitDialog() {}
    virtual bool Enabled(int /*control*/) const { return true; }
    virtual std::optional<PageError> Validate() const { return std::nullopt; }
    // Stores the page's values; an error text when a file could not be written.
    virtual std::string OnOK() = 0;
};

} // namespace zyrconfig
