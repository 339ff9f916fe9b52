/*
 * Pins how the reply language is chosen from the request headers and how a Spanish message becomes
 * its English twin. A missing language is a valid outcome of the first step and an accepted input
 * of the second, where it leaves the text in Spanish.
 */
#include "replies/language.hpp"

#include <gtest/gtest.h>

namespace tk::replies {

// The explicit header must match as a whole, ignoring case: "EN" counts, while " en" and "en-US"
// fall through to Accept-Language. There the first listed language that is supported wins and
// weights are ignored, so "en;q=0.1, es;q=0.9" gives English.
TEST(RequestLanguage, ExplicitHeaderThenAcceptLanguageInOrder) {
    struct Case {
        base::Headers headers;
        RequestLanguage expected;
    } cases[] = {
        {{{"x-tk-language", "EN"}}, Language::en},
        {{{"x-tk-language", "es"}, {"Accept-Language", "en"}}, Language::es},
        {{{"x-tk-language", "fr"}, {"Accept-Language", "es-DO,es;q=0.9"}}, Language::es},
        {{{"Accept-Language", "fr-CA, en;q=0.1"}}, Language::en},
        {{{"Accept-Language", "en;q=0.1, es;q=0.9"}}, Language::en},
        {{{"Accept-Language", "*"}}, std::nullopt},
        {{{"x-tk-language", " en"}, {"Accept-Language", "es"}}, Language::es},
        {{{"x-tk-language", " en"}}, std::nullopt},
        {{{"x-tk-language", "en-US"}}, std::nullopt},
        {{{"x-tk-language", "e\xc3\xb1"}, {"Accept-Language", "EN-gb"}}, Language::en},
        {{{"Accept-Language", "en\xc3\xb1"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& [k, v] : c.headers) shown += k + ": " + v + "; ";
        EXPECT_EQ(request_language(c.headers), c.expected) << shown;
    }
}

TEST(TranslateMessage, EnglishTwinOnlyForExactTableEntries) {
    EXPECT_EQ(translate_message(Language::en, "No autenticado."), "Not signed in.");
    EXPECT_EQ(translate_message(Language::en, "Sin conexión. Esto necesita internet."),
              "Offline. This needs the internet.");
    // A text without a table entry comes back as it is, so an English reader sees the Spanish. One
    // missing full stop is enough to miss the entry.
    EXPECT_EQ(translate_message(Language::en, "No se pudo guardar la impresora."),
              "No se pudo guardar la impresora.");
    EXPECT_EQ(translate_message(Language::en, "No autenticado"), "No autenticado");
    EXPECT_EQ(translate_message(Language::es, "No autenticado."), "No autenticado.");
    EXPECT_EQ(translate_message(std::nullopt, "No encontrado."), "No encontrado.");
}

}  // namespace tk::replies
