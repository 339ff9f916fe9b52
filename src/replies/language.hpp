#pragma once
// The language of a request's messages, and the Spanish-to-English message table.
#include <optional>
#include <string>
#include <string_view>

#include "base/http.hpp"

namespace tk::replies {

enum class Language { es, en };
using RequestLanguage = std::optional<Language>;  // none and es both mean Spanish

// "x-tk-language" first, then the first usable part of "Accept-Language" (order decides, not weight).
RequestLanguage request_language(const base::Headers& headers);
// ASCII case is ignored; only "es" and "en" are languages.
RequestLanguage parse_language_code(std::string_view code);

// The English twin of a Spanish message for an English request; every other message stays as it is.
std::string translate_message(RequestLanguage language, std::string_view message);

}  // namespace tk::replies
