/*
 * Checks the exact bytes, status and headers of the JSON replies, including the error object and
 * its language.
 */
#include "replies/reply.hpp"

#include <gtest/gtest.h>

namespace tk::replies {

TEST(Reply, ErrorResponseIsExactlyTheErrorObject) {
    auto reply = error_response(404, "No encontrado.");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, R"({"error":"No encontrado."})");
    EXPECT_EQ(reply.headers,
              (base::Headers{{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}));
}

// Byte order puts capitals first, so "B" (0x42) precedes "a" (0x61) and "z", whatever order the
// value was built in. The ñ stays as UTF-8 bytes and is not escaped.
TEST(Reply, JsonResponseWritesKeysInByteOrderAtEveryDepth) {
    nlohmann::json value = {{"z", 1}, {"B", {{"y", true}, {"a", nullptr}}}, {"a", "ñ"}};
    auto reply = json_response(201, value);
    EXPECT_EQ(reply.status, 201);
    EXPECT_EQ(reply.body, "{\"B\":{\"a\":null,\"y\":true},\"a\":\"\xc3\xb1\",\"z\":1}");
    EXPECT_EQ(reply.headers.size(), 2u);
}

TEST(Reply, InvalidRequestSpeaksTheRequestLanguage) {
    EXPECT_EQ(invalid_request_response(Language::en).body, R"({"error":"Invalid request."})");
    // Without a known language the message is Spanish.
    EXPECT_EQ(invalid_request_response(std::nullopt).body, "{\"error\":\"Solicitud inv\xc3\xa1lida.\"}");
    EXPECT_EQ(invalid_request_response(std::nullopt).status, 400);
}

}  // namespace tk::replies
