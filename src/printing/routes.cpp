#include "printing/routes.hpp"

#include "printing/discovery.hpp"
#include "printing/status.hpp"
#include "replies/reply.hpp"

namespace tk::printing {

base::Response list_printers_route(const PrinterState& state) {
    return replies::json_response(200, list_printers(state));
}

base::Response save_printers_route(PrinterState& state, std::string_view body, replies::RequestLanguage language) {
    auto settings = deserialize_settings(body);
    if (!settings) return replies::invalid_request_response(language);
    if (auto message = validate_settings(*settings))
        return replies::error_response(422, replies::translate_message(language, *message));
    // The system's error text is not shown: the page only needs to know that nothing was saved.
    if (!state.save(*settings))
        return replies::error_response(500, replies::translate_message(language, "No se pudo guardar la impresora."));
    return replies::json_response(200, printer_status(state));
}

base::Response printer_status_route(const PrinterState& state) {
    return replies::json_response(200, printer_status(state));
}

}  // namespace tk::printing
