/*
 * Decides in which language a request is answered and swaps Spanish messages for their English
 * twins. request_language reads the headers and gives each candidate to parse_language_code; its
 * result is later passed to translate_message, which searches the table. Callers write their
 * messages in Spanish, and that text doubles as the lookup key.
 */
#include "replies/language.hpp"

#include <array>
#include <utility>

#include "base/text.hpp"

namespace tk::replies {

namespace {

// Keys are compared byte for byte, so a Spanish text changed where it is used must be changed here
// too, or English users get it in Spanish. The row count is written by hand and must be raised
// with each new row.
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kMessages{{
    {"Correo y contraseña son requeridos.", "Email and password are required."},
    {"El archivo o la solicitud es demasiado grande.", "The file or the request is too large."},
    {"La solicitud es demasiado grande.", "The request is too large."},
    {"Escribe el código que te enviamos.", "Enter the code we sent you."},
    {"Faltan datos requeridos.", "Required data is missing."},
    {"No autenticado.", "Not signed in."},
    {"No encontrado.", "Not found."},
    {"No se pudo conectar con el servidor.", "Could not reach the server."},
    {"Sesión expirada.", "Session expired."},
    {"Solicitud inválida.", "Invalid request."},
    {"Solicitud rechazada.", "Request refused."},
    {"Error del servidor.", "Server error."},
    {"No se pudo abrir el navegador.", "The browser could not be opened."},
    {"Se canceló el inicio de sesión.", "The sign-in was cancelled."},
    {"El inicio de sesión tardó demasiado. Vuelve a intentarlo.", "The sign-in took too long. Try again."},
    {"Sin conexión solo se vende de contado: efectivo, tarjeta o transferencia.",
     "Offline you can only sell paid in full: cash, card or transfer."},
    {"Vender sin conexión no está activado para esta empresa. Pídeselo al dueño.",
     "Selling offline is not turned on for this company. Ask the owner."},
    {"Sin conexión desde hace más de 24 horas: conéctate para seguir vendiendo.",
     "Offline for more than 24 hours: connect to keep selling."},
    {"Abre la caja con conexión para poder vender sin internet.",
     "Open the register while online to be able to sell offline."},
    {"Esta caja tiene ventas sin enviar. Espera a que se sincronicen para cerrarla.",
     "This register has sales not yet sent. Wait for them to sync to close it."},
    {"Sin conexión. Esto necesita internet.", "Offline. This needs the internet."},
}};

}  // namespace

// The whole code must match: "EN" is accepted, "en-US" is not, so request_language cuts the region
// off first.
RequestLanguage parse_language_code(std::string_view code) {
    std::string lower = base::ascii_lowercase(code);
    if (lower == "es") return Language::es;
    if (lower == "en") return Language::en;
    return std::nullopt;
}

// An "x-tk-language" value that is no known language, such as "fr", does not end the search;
// "Accept-Language" is tried next.
RequestLanguage request_language(const base::Headers& headers) {
    if (auto explicit_language = headers.get_visible("x-tk-language"))
        if (auto language = parse_language_code(*explicit_language)) return language;

    auto accept = headers.get_visible("Accept-Language");
    if (!accept) return std::nullopt;
    std::string_view rest = *accept;
    for (;;) {
        auto comma = rest.find(',');
        std::string_view part = rest.substr(0, comma);
        // The weight goes before the trim, so "en ;q=0.8" leaves "en". In "fr-CA, en-US;q=0.8, es"
        // the first part gives "fr", which is skipped, and the second gives "en", which is
        // returned.
        part = part.substr(0, part.find(';'));
        part = base::trim(part);
        part = part.substr(0, part.find('-'));
        if (auto language = parse_language_code(part)) return language;
        // Tested only after the part was tried, because the last part has no comma behind it.
        if (comma == std::string_view::npos) return std::nullopt;
        rest = rest.substr(comma + 1);
    }
}

std::string translate_message(RequestLanguage language, std::string_view message) {
    // No language and es both skip the table. An English request with a text that has no row gets
    // that text unchanged.
    if (language == Language::en)
        for (const auto& [spanish, english] : kMessages)
            if (spanish == message) return std::string(english);
    return std::string(message);
}

}  // namespace tk::replies
