#include "ui/LogicBinding.h"

LogicBinding::LogicBinding(DialogLogic& logic, std::function<void()> afterCopy)
    : logic_(logic), afterCopy_(std::move(afterCopy)), self_(std::make_shared<LogicBinding*>(this))
{
    logic_.SetControlsChanged([self = std::weak_ptr<LogicBinding*>(self_)] {
        if (auto alive = self.lock())
            (*alive)->Sync();
    });
}

void LogicBinding::Act(const std::function<void()>& action)
{
    if (syncing_)
        return;
    action();
    Sync();
}

void LogicBinding::Take()
{
    if (!syncing_)
        binding_.Take(logic_.Controls());
}

void LogicBinding::Sync()
{
    // The logic may change the table while it is copied (a notice from what the copy does):
    // the copy is made again once this one is done, never inside it.
    if (syncing_) {
        again_ = true;
        return;
    }
    syncing_ = true;
    do {
        again_ = false;
        binding_.Show(logic_.Controls());
        if (afterCopy_)
            afterCopy_();
    } while (again_);
    syncing_ = false;
}
