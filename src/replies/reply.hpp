#pragma once
// The JSON replies every route answers with.
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/http.hpp"
#include "base/time.hpp"
#include "replies/language.hpp"

namespace tk::replies {

using base::now_secs;

// Content-Type "application/json" and Cache-Control "no-store", then the compact JSON with every object's
// keys in ascending byte order.
base::Response json_response(int status, const nlohmann::json& value);
// {"error": message}; the caller passes the message already translated.
base::Response error_response(int status, std::string_view message);
base::Response invalid_request_response(RequestLanguage language);
// 404 "No encontrado.": a route that does not exist, or exists for another method.
base::Response not_found_response(RequestLanguage language);

}  // namespace tk::replies
