#include "printing/raster_route.hpp"

#include "printing/escpos.hpp"
#include "printing/job_replies.hpp"
#include "printing/raster.hpp"
#include "printing/send_job.hpp"
#include "server/reply.hpp"

namespace tk::printing {

base::Response print_raster_route(const PrinterState& state, std::string_view body, server::RequestLanguage language) {
    auto settings = settings_snapshot(state);
    if (!settings.ticket)
        return server::error_response(
            409, server::translate_message(language, "No hay impresora de tickets elegida en esta computadora."));
    auto image = decode_raster_job(deserialize_raster_job(body));
    if (!image) return server::invalid_request_response(language);
    // The mode is not consulted: a driver queue gets the ESC/POS stream as a raw job too.
    std::string stream = encode_escpos_raster(*image, settings.ticket->cut);
    image.reset();
    std::string label = printer_label(settings.ticket->target);
    auto outcome = spawn_send_job({std::move(stream), settings.ticket->target, language == server::Language::en,
                                   state.cups_dir, state.cups_limits.print})
                       .get();
    if (!outcome) return print_error_response(outcome.error());
    return print_ok_response(label);
}

}  // namespace tk::printing
