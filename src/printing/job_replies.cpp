/*
 * Wraps a print job's outcome in a JSON reply, copying the caller's text so that its view need not
 * last.
 */
#include "printing/job_replies.hpp"

#include "replies/reply.hpp"

namespace tk::printing {

base::Response print_ok_response(std::string_view printer) {
    return replies::json_response(200, {{"ok", true}, {"printer", std::string(printer)}});
}

base::Response print_error_response(std::string_view message) {
    return replies::json_response(502, {{"error", std::string(message)}});
}

}  // namespace tk::printing
