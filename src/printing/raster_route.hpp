#pragma once
// POST "/api/desktop/print/raster": one ticket bitmap to the ticket printer as ESC/POS.
#include <string_view>

#include "base/http.hpp"
#include "printing/state.hpp"
#include "replies/language.hpp"

namespace tk::printing {

// 409 without a ticket printer (the body is not read then), 400 for a body or bitmap that does not pass,
// 200 {"ok": true, "printer": <label>} when the printer took the bytes, 502 with the job's message.
base::Response print_raster_route(const PrinterState& state, std::string_view body, replies::RequestLanguage language);

}  // namespace tk::printing
