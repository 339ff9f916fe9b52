#pragma once
// One send of a finished ESC/POS stream to the ticket printer's target, on the runtime's blocking pool.
#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "printing/cups_tool.hpp"
#include "printing/settings.hpp"
#include "printing/transports.hpp"

namespace tk::printing {

struct SendJob {
    std::string bytes;
    Target target;
    bool english = false;  // the language of every message of the job
    std::filesystem::path cups_dir = default_cups_dir;  // where "lp" is looked for first
    std::chrono::milliseconds lp_limit = CupsLimits{}.print;
};

// The stream on the standard input of `lp -d <queue> -t Tandeko -o raw`; its standard error is the
// rejection's text. An lp that runs past the limit is stopped, and the job answers the time-out message.
SendOutcome send_raw_lp(std::string_view queue, std::string_view bytes, bool english,
                        const std::filesystem::path& cups_dir = default_cups_dir,
                        std::chrono::milliseconds limit = CupsLimits{}.print);

// Blocks for the whole send: serial, network or raw queue after the target.
SendOutcome run_send_job(const SendJob& job);
// Queues run_send_job on the blocking pool; the caller waits on the future.
std::future<SendOutcome> spawn_send_job(SendJob job);

}  // namespace tk::printing
