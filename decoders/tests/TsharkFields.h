#pragma once
// For the tests that set our readers beside tshark's dissectors: what tshark prints about a
// capture, and the fields it takes from every frame.
#include <cstddef>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tsharkfields {

// What a command line printed on its standard output.
inline std::string Output(const std::string& command)
{
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    size_t n = 0;
    while (pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        out.append(buffer, n);
    return out;
}

// tshark's fields of every frame of the capture: one row a frame, as long as the list of
// fields and in its order (a field the frame lacks is empty).
template <size_t N>
std::vector<std::vector<std::string>> Rows(const std::string& pcap, const char* const (&fields)[N])
{
    std::string command = "tshark -r '" + pcap + "' -T fields -E separator=/t -E quote=n";
    for (const char* field : fields)
        command += std::string(" -e ") + field;
    std::vector<std::vector<std::string>> frames;
    std::istringstream in(Output(command + " 2>/dev/null"));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> row;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            row.push_back(field);
        row.resize(N);
        frames.push_back(row);
    }
    return frames;
}

} // namespace tsharkfields
