#pragma once
// The printer routes on "/api/desktop/printers": the list (GET), the save (PUT) and the status (GET
// ".../status"). The router finds the printer state and dispatches here.
#include <string_view>

#include "base/http.hpp"
#include "printing/state.hpp"
#include "replies/language.hpp"

namespace tk::printing {

// 200 with the printer list.
base::Response list_printers_route(const PrinterState& state);
// 400 for a body that is no settings document, 422 with the first broken rule, 500 when the file cannot
// be written (memory unchanged), else 200 with the status after the save.
base::Response save_printers_route(PrinterState& state, std::string_view body, replies::RequestLanguage language);
// 200 with the printer status.
base::Response printer_status_route(const PrinterState& state);

}  // namespace tk::printing
