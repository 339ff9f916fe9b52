#pragma once
// A stand-in for the CUPS "lp" tool, put where the printer state looks for the CUPS tools. Each call
// records its argument vector, its standard input and a copy of every file it was given (the job removes
// its files once lp has ended), then exits with the status and writes the error text the test chose, or
// hangs.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tk::test {

class FakeLp {
public:
    FakeLp() {
        std::filesystem::create_directories(bin());
        std::filesystem::create_directories(record());
        const std::string r = record().string();
        std::ofstream(bin() / "lp") << "#!/bin/sh\n"
                                       "r='" + r + "'\n"
                                       "i=$(( $(cat \"$r/count\" 2>/dev/null || echo 0) + 1 ))\n"
                                       "echo $i > \"$r/count\"\n"
                                       "printf '%s\\0' \"$@\" > \"$r/args.$i\"\n"
                                       "cat > \"$r/stdin.$i\"\n"
                                       "k=0\n"
                                       "for a in \"$@\"; do\n"
                                       "  if [ -f \"$a\" ]; then k=$((k + 1)); cp \"$a\" \"$r/file.$i.$k\"; fi\n"
                                       "done\n"
                                       "[ -f \"$r/stderr\" ] && cat \"$r/stderr\" >&2\n"
                                       "[ -f \"$r/hang\" ] && sleep 30\n"
                                       "exit $(cat \"$r/status\" 2>/dev/null || echo 0)\n";
        chmod((bin() / "lp").c_str(), 0755);
    }

    // The folder to put in PrinterState::cups_dir.
    std::filesystem::path bin() const { return dir_.path() / "bin"; }

    void answer(int status, const std::string& error_text) {
        std::ofstream(record() / "status") << status;
        std::ofstream(record() / "stderr") << error_text;
    }

    // Every later call hangs after recording what it got, as an lp whose scheduler never answers.
    void hang() { std::ofstream(record() / "hang") << ""; }

    int calls() const {
        auto text = read_file(record() / "count");
        return text.empty() ? 0 : std::stoi(text);
    }
    std::vector<std::string> args(int call = 1) const {
        std::vector<std::string> out;
        std::string text = read_file(record() / ("args." + std::to_string(call)));
        for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
            out.push_back(text.substr(start, end - start));
        return out;
    }
    std::string input(int call = 1) const { return read_file(record() / ("stdin." + std::to_string(call))); }
    // The contents of the files of one call, in their order on the command line.
    std::vector<std::string> files(int call = 1) const {
        std::vector<std::string> out;
        for (int k = 1;; ++k) {
            auto path = record() / ("file." + std::to_string(call) + "." + std::to_string(k));
            if (!std::filesystem::exists(path)) return out;
            out.push_back(read_file(path));
        }
    }

private:
    std::filesystem::path record() const { return dir_.path() / "record"; }
    TempDir dir_;
};

}  // namespace tk::test
