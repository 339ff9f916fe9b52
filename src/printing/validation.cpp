// The rules a saved `Settings` must pass, in their order; the first one broken gives its message.
#include "base/text.hpp"
#include "printing/state.hpp"

namespace tk::printing {

namespace {

// A name made up only of white space counts as missing.
bool blank(std::string_view text) { return base::trim_unicode_space(text).empty(); }

constexpr const char* choose_printer = "Elige la impresora.";

// The message of the target's own rule, or nullptr.
const char* target_message(const Target& target) {
    if (const auto* system = std::get_if<SystemTarget>(&target))
        return blank(system->name) ? choose_printer : nullptr;
    if (const auto* network = std::get_if<NetworkTarget>(&target))
        return blank(network->host) || network->port == 0 ? "Escribe la dirección IP de la impresora." : nullptr;
    // With the other two kinds ruled out, this get cannot throw. The speed has no rule here: 0
    // passes, and send_serial takes it to mean that the port's speed is left alone.
    const auto& serial = std::get<SerialTarget>(target);
    return blank(serial.path) ? "Elige el puerto de la impresora." : nullptr;
}

}  // namespace

std::optional<std::string> validate_settings(const Settings& settings) {
    // A printer that is absent has no rules to break, so settings with all three absent may be
    // saved.
    if (const auto& ticket = settings.ticket) {
        if (ticket->dots != 384 && ticket->dots != 512 && ticket->dots != 576) return "El ancho del papel no es válido.";
        if (ticket->copies != 1 && ticket->copies != 2) return "Las copias deben ser 1 o 2.";
        if (const char* message = target_message(ticket->target)) return message;
        // Comes after the target's own rule, so a network printer with a blank host is told about
        // its address first, even in Driver mode.
        if (!std::holds_alternative<SystemTarget>(ticket->target) && ticket->mode == PrinterMode::Driver)
            return "Imprimir con el controlador solo sirve para una impresora instalada en el sistema.";
    }
    if (settings.page && blank(settings.page->name)) return choose_printer;
    if (settings.labels && blank(settings.labels->name)) return choose_printer;
    return std::nullopt;
}

}  // namespace tk::printing
