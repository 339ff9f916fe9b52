#include "replies/reply.hpp"

namespace tk::replies {

base::Response json_response(int status, const nlohmann::json& value) {
    base::Response response;
    response.status = status;
    response.headers.add("Content-Type", "application/json");
    response.headers.add("Cache-Control", "no-store");
    // nlohmann::json keeps object keys in a sorted map, so dump() writes them in byte order at every depth.
    // Invalid UTF-8 in a text is replaced rather than thrown on.
    response.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return response;
}

base::Response error_response(int status, std::string_view message) {
    return json_response(status, nlohmann::json{{"error", std::string(message)}});
}

base::Response invalid_request_response(RequestLanguage language) {
    return error_response(400, translate_message(language, "Solicitud inválida."));
}

base::Response not_found_response(RequestLanguage language) {
    return error_response(404, translate_message(language, "No encontrado."));
}

}  // namespace tk::replies
