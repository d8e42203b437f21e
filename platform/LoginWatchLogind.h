#pragma once
// The login watch on logind over sd-bus (see LoginWatch.h); only WatchLogin chooses it.
#include <memory>
#include <string>

#include "platform/LoginWatch.h"

namespace platform {

// None, with the reason in problem, when the system bus cannot be reached.
std::unique_ptr<LoginWatch> WatchLogind(LoginHandlers handlers, std::string& problem);

} // namespace platform
