#pragma once
// The user messages of print jobs, in Spanish or in English after the request's language. They reach the
// page as they are: the router does not translate them again.
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tk::printing {

std::string serial_open_message(std::string_view path, std::string_view error, bool english);
std::string serial_write_message(std::string_view path, std::string_view error, bool english);
std::string network_not_found_message(std::string_view addr, bool english);
std::string network_no_answer_message(std::string_view addr, bool english);
std::string network_dropped_message(std::string_view addr, bool english);

// The system print tool could not be started or waited for.
std::string cups_missing_message(bool english);
// The system print tool did not end within its time limit and was stopped.
std::string cups_timeout_message(bool english);
// Why "lp" gave no exit status, from run_process's error: its time limit passed, or it could not be run.
std::string lp_failed_message(std::error_code error, bool english);
// nullopt when the tool exited normally with status 0 (what it wrote to standard error does not matter);
// otherwise the rejection with its trimmed standard error. `status` is as waitpid gives it.
std::optional<std::string> lp_rejected_message(std::string_view printer, int status, std::string_view stderr_bytes,
                                               bool english);

// What lp answers for a queue that does not exist, given without running it for a name that no queue can
// have: one that holds a NUL byte, which would reach lp cut short and could name another queue.
std::optional<std::string> unknown_queue_message(std::string_view printer, bool english);

// The serial facility's text for an error number: the customary C-library wording ("I/O error", "Not a
// typewriter"), "Unknown errno" for a number the system does not know.
std::string serial_error_text(int error);
// The C library's description followed by " (os error <n>)", the same in both languages.
std::string os_error_text(int error);

}  // namespace tk::printing
