#pragma once
// The adapter page: the capture adapters the plug-in can open, rebuilt on every
// activation between an Open and a Close of the plug-in, so that the plug-in is closed
// again before Next can be pressed. The adapter chosen before stays selected while the
// plug-in still lists it, and is forgotten when it does not.
#include <string>
#include <vector>

#include "setup/PropertyPage.h"
#include "setup/RowSelection.h"

namespace zyrsetup {

class NICPPage : public PropertyPage
{
public:
    enum Column { kAdapterName, kSystemId };
    enum Control { kAdapterList = 1004 };
    struct Row
    {
        std::string name;     // the adapter's descriptive name
        std::string systemId; // its identifier, the name the plug-in opens it by
    };

    explicit NICPPage(WizardState& state) : PropertyPage(131, state) {}

    void Save() override;
    void Load() override;
    int GetButtons() const override;

    const std::vector<Row>& Rows() const { return rows_; }
    const RowSelection& Selection() const { return selection_; }
    // The list's selection changed.
    void Select(const std::set<int>& rows);
    void UpdateControls() override;

private:
    std::vector<Row> rows_;
    RowSelection selection_;
};

} // namespace zyrsetup
