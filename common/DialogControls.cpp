/*
 * Reading an id that was never written returns one shared default and adds no entry.
 */
#include "common/DialogControls.h"

const ControlState& DialogControls::Get(int id) const
{
    static const ControlState none;
    auto it = controls_.find(id);
    return it == controls_.end() ? none : it->second;
}
