#pragma once
// zyr-tapctl: one query to a tap (or the tap model) over UDP.
//   zyr-tapctl --server ADDR:PORT query CLASS SUBTYPE [FLAG [PAYLOADHEX]]
// The answer, awaited under the request's own identity, is printed in hexadecimal.
// Exit status: 0 answer printed, 1 no answer, 2 usage error.
#include <cstdio>
#include <string>
#include <vector>

class TapLog;

namespace Tq4MkII {

int RunTapControl(const std::vector<std::string>& args, FILE* out, FILE* err, TapLog& log);

} // namespace Tq4MkII
