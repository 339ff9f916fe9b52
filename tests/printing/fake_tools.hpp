#pragma once
// Stand-ins for the CUPS tools: shell scripts in a folder of their own, which a PrinterState's cups_dir
// (or a tool runner's folder argument) points at. Each records the arguments it was given.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tk::printing::test {

class FakeTools {
public:
    const std::filesystem::path& dir() const { return dir_.path(); }

    // A tool that runs the shell text after recording its arguments, one a line, in <tool>.args.
    void add(const std::string& tool, const std::string& script) {
        auto path = dir() / tool;
        {
            std::ofstream out(path, std::ios::binary);
            out << "#!/bin/sh\nprintf '%s\\n' \"$@\" >>'" << (dir() / (tool + ".args")).string() << "'\n" << script
                << "\n";
        }
        ::chmod(path.c_str(), 0755);
    }
    // A tool that prints the text as it is, then exits with the status.
    void add_printing(const std::string& tool, const std::string& output, int status = 0) {
        auto data = dir() / (tool + ".out");
        std::ofstream(data, std::ios::binary) << output;
        add(tool, "cat '" + data.string() + "'\nexit " + std::to_string(status));
    }
    // Every argument of every run, in order.
    std::vector<std::string> args(const std::string& tool) const {
        std::vector<std::string> lines;
        std::ifstream in(dir() / (tool + ".args"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    tk::test::TempDir dir_;
};

}  // namespace tk::printing::test
