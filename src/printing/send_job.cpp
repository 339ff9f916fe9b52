#include "printing/send_job.hpp"

#include "printing/lp_args.hpp"
#include "printing/messages.hpp"
#include "printing/process.hpp"
#include "runtime/runtime.hpp"

namespace tk::printing {

SendOutcome send_raw_lp(std::string_view queue, std::string_view bytes, bool english,
                        const std::filesystem::path& cups_dir, std::chrono::milliseconds limit) {
    if (auto unknown = unknown_queue_message(queue, english)) return std::unexpected(std::move(*unknown));
    ProcessOptions options;
    options.input = std::string(bytes);
    options.capture_stdout = false;
    options.capture_stderr = true;
    options.time_limit = limit;
    auto ran = run_process(cups_tool_path("lp", cups_dir), build_lp_args(queue, {"raw"}), options);
    if (!ran) return std::unexpected(lp_failed_message(ran.error(), english));
    if (auto rejected = lp_rejected_message(queue, ran->wait_status, ran->err, english))
        return std::unexpected(std::move(*rejected));
    return {};
}

SendOutcome run_send_job(const SendJob& job) {
    struct Dispatch {
        const SendJob& job;
        SendOutcome operator()(const SerialTarget& t) const { return send_serial(t.path, t.baud, job.bytes, job.english); }
        SendOutcome operator()(const NetworkTarget& t) const { return send_network(t.host, t.port, job.bytes, job.english); }
        SendOutcome operator()(const SystemTarget& t) const {
            return send_raw_lp(t.name, job.bytes, job.english, job.cups_dir, job.lp_limit);
        }
    };
    return std::visit(Dispatch{job}, job.target);
}

std::future<SendOutcome> spawn_send_job(SendJob job) {
    // The closure owns the job, because the transports get views into its strings on another
    // thread, after this function may have returned.
    return runtime::Runtime::global().spawn_blocking([job = std::move(job)] { return run_send_job(job); });
}

}  // namespace tk::printing
