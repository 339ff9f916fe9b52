#pragma once
// The replies of print jobs. A job's message is already in the request's language: it is used unchanged.
#include <string_view>

#include "base/http.hpp"

namespace tk::printing {

// 200 {"ok": true, "printer": printer}
base::Response print_ok_response(std::string_view printer);
// 502 {"error": message}
base::Response print_error_response(std::string_view message);

}  // namespace tk::printing
