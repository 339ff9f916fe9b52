/*
 * Checks which embedded file answers a path, and with what type, headers and body, for the web
 * application and for the built-in updater page. resolve_asset picks the file and its type,
 * serve_app_asset turns that into a reply, and the router test confirms that requests end in the
 * same functions. Expected bodies are read from the fixture directory on disk and compared with
 * what the embedded tables return. A second fixture table without index.html shows what happens
 * when the usual fallback is absent.
 */
#include "server/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "context/config.hpp"
#include "fixture_assets.hpp"
#include "fixture_assets_no_index.hpp"
#include "server/router.hpp"
#include "support/test_app.hpp"
#include "updater/page/resources.hpp"

namespace tk::server {

namespace {

// Reads in binary mode so that the bytes compare exactly. A file that cannot be opened gives an
// empty string, which then shows up as a difference in the body.
std::string fixture(const std::string& relative) {
    std::ifstream in(std::filesystem::path(TK_FIXTURE_APP_DIR) / relative, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Calling str() on the moved stream hands over its buffer instead of copying it.
    return std::move(bytes).str();
}

// The policy is written out a second time here, apart from the code under test, so a changed
// directive fails the tests. The map sources go into both script-src and connect-src. It is built
// during static initialisation, so context::config() must already work then.
const std::string kPolicy = std::string("default-src 'self'; script-src 'self' ") +
                            std::string(context::config().map_sources) +
                            "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; font-src "
                            "'self' data:; connect-src 'self' " +
                            std::string(context::config().map_sources) +
                            "; frame-src 'self' blob:; worker-src 'self' blob:; object-src 'none'; base-uri "
                            "'self'; form-action 'self'";

// The full header set of an HTML reply. Scripts get the first two only, with no policy and no
// Cache-Control, as the reply tests below check.
base::Headers html_headers(std::string type = "text/html") {
    return {{"Content-Type", std::move(type)},
            {"X-Content-Type-Options", "nosniff"},
            {"Content-Security-Policy", kPolicy},
            {"Cache-Control", "no-cache"}};
}

}  // namespace

TEST(PageAssets, PolicyCarriesTheMapSources) {
    EXPECT_EQ(content_security_policy(), kPolicy);
    // Both sides of the comparison above take the sources from the same configuration, so an empty
    // value would pass there. This line demands at least one https source.
    EXPECT_NE(context::config().map_sources.find("https://"), std::string_view::npos);
}

// A path can match a file by its own name, by the name with .html added (/about), or as a
// directory with an index.html (/docs). A path that matches nothing gets the root index.html, so
// that the page can handle its own routes. Escapes are decoded before the lookup, a slash at the
// end or a doubled one at the start makes no difference, and a broken escape such as %ZZ is no
// error.
TEST(PageAssets, ResolverOrderAndTypes) {
    struct Case {
        const char* path;
        const char* file;  // the fixture file whose bytes answer
        // Expected type, which need not suit the file beside it. /missing.css stays text/css over
        // the bytes of index.html, but /missing.png becomes text/html: its name does not settle
        // the type, so the bytes that answered do.
        const char* type;
    } cases[] = {
        {"/", "index.html", "text/html"},
        {"/index.html", "index.html", "text/html"},
        {"/about", "about.html", "text/html"},
        {"/about/", "about.html", "text/html"},
        {"/docs", "docs/index.html", "text/html"},
        {"/docs/", "docs/index.html", "text/html"},
        {"//about", "about.html", "text/html"},  // a name that begins with "/" is its own key
        {"/%2Fabout", "about.html", "text/html"},
        {"/settings/printers", "index.html", "text/html"},
        {"/_updater/", "index.html", "text/html"},
        {"/api", "index.html", "text/html"},
        {"/%ZZ", "index.html", "text/html"},
        // The type follows the requested name, not the file that answered.
        {"/assets/missing-1234abcd.js", "index.html", "text/javascript"},
        {"/missing.css", "index.html", "text/css"},
        {"/missing.png", "index.html", "text/html"},
        {"/assets/index-Ab3_x-9Z.js", "assets/index-Ab3_x-9Z.js", "text/javascript"},
        {"/assets/worker-Q1w2E3r4.mjs", "assets/worker-Q1w2E3r4.mjs", "text/javascript"},
        {"/assets/index-Zz9_Yy8-.css", "assets/index-Zz9_Yy8-.css", "text/css"},
        {"/logo.svg", "logo.svg", "image/svg+xml"},
        {"/data.json", "data.json", "application/json"},
        {"/empty.txt", "empty.txt", "text/plain"},
        {"/img/dot.png", "img/dot.png", "image/png"},
        {"/img/dot-png.dat", "img/dot-png.dat", "image/png"},
        {"/fonts/ui.woff", "fonts/ui.woff", "application/font-woff"},
        {"/fonts/ui.woff2", "fonts/ui.woff2", "application/font-woff"},
        {"/page.xyz", "page.xyz", "text/html"},
        {"/.meta", ".meta", "text/html"},
        {"/readme.rtf", "readme.rtf", "application/rtf"},
        {"/blob.bin", "blob.bin", "application/octet-stream"},
        {"/%C3%B1.txt", "\xc3\xb1.txt", "text/plain"},
        {"/%c3%b1.txt", "\xc3\xb1.txt", "text/plain"},
        {"/%FF.txt", "index.html", "text/plain"},  // not UTF-8: a replacement character, so no such file
    };
    for (const auto& c : cases) {
        auto asset = resolve_asset(context::fixture_assets(), c.path);
        // ASSERT and not EXPECT, because the next lines dereference the result.
        ASSERT_TRUE(asset) << c.path;
        EXPECT_EQ(asset->bytes, fixture(c.file)) << c.path;
        EXPECT_EQ(asset->mime_type, c.type) << c.path;
    }
}

// There are three steps. Some extensions, in any letter case, settle the type at once. Otherwise a
// known signature in the bytes wins, so a.ico with PNG bytes is image/png. Without a signature the
// extension is used after all (image/vnd.microsoft.icon, or application/octet-stream for .bin),
// and text/html is the answer for an unknown or absent extension.
TEST(PageAssets, MimeTypeByExtensionThenSignatureThenFallback) {
    // The length is given because the text contains NUL bytes: 8 bytes of signature, 4 of chunk
    // length and 4 for IHDR make 16.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    struct Case {
        const char* name;
        // Rows written as plain literals end at their first NUL, so the "font" row passes just the
        // four letters wOF2. HTML is recognised after leading white space and in either letter
        // case, but not from every tag: <pre> is not enough.
        std::string bytes;
        const char* type;
    } cases[] = {
        {"STYLE.CSS", png, "text/css"},  // a known extension never looks at the bytes
        {"a.less", "", "text/css"},
        {"a.sass", "", "text/css"},
        {"a.styl", "", "text/css"},
        {"a.csv", "", "text/csv"},
        {"a.jsonld", "", "application/ld+json"},
        {"a.Js", "", "text/javascript"},
        {"a.txt", "<html>", "text/plain"},
        {"a.ico", "no known signature", "image/vnd.microsoft.icon"},
        {"a.ico", png, "image/png"},
        {"a.mp4", "", "video/mp4"},
        {"a.bin", "GIF89a", "image/gif"},
        {"font", "wOF2\x00\x01", "application/font-woff"},
        {"a.unknown", "plain words", "text/html"},
        {"a.rtf", "{\\rtf1}", "application/rtf"},
        {"doc", "\n\t <!DOCTYPE html><html>", "text/html"},
        {"doc.bin", "<!-- note", "text/html"},
        {"doc.bin", "<p>hola</p>", "text/html"},
        {"doc.bin", "<BODY class=x>", "text/html"},
        {"doc.bin", "<pre>", "application/octet-stream"},
        {"doc.bin", "<?xml version=\"1.0\"?>", "application/octet-stream"},
        {"no-extension", "", "text/html"},
    };
    for (const auto& c : cases) EXPECT_EQ(asset_mime_type(c.name, c.bytes), c.type) << c.name << " " << c.bytes;
}

// A dot counts when it comes after the last slash. The dot in /v1.2/printers belongs to an earlier
// segment, while "a." counts although nothing follows the dot.
TEST(PageAssets, HasFileExtensionLooksAtTheLastSegmentOnly) {
    EXPECT_TRUE(has_file_extension("/assets/a.js"));
    EXPECT_TRUE(has_file_extension("/.meta"));
    EXPECT_TRUE(has_file_extension("a."));
    EXPECT_FALSE(has_file_extension("/settings/printers"));
    EXPECT_FALSE(has_file_extension("/v1.2/printers"));
    EXPECT_FALSE(has_file_extension("/assets/"));
    EXPECT_FALSE(has_file_extension(""));
}

TEST(PageAssets, RepliesOfTheWebApplication) {
    auto html = serve_app_asset(context::fixture_assets(), "/");
    EXPECT_EQ(html.status, 200);
    EXPECT_EQ(html.headers, html_headers());
    EXPECT_EQ(html.body, fixture("index.html"));

    auto script = serve_app_asset(context::fixture_assets(), "/assets/index-Ab3_x-9Z.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.headers, (base::Headers{{"Content-Type", "text/javascript"}, {"X-Content-Type-Options", "nosniff"}}));
    EXPECT_EQ(script.body, fixture("assets/index-Ab3_x-9Z.js"));

    // The headers follow the requested name even though the body is index.html: the type stays
    // text/javascript, and the policy and Cache-Control of an HTML reply are left out.
    auto missing_script = serve_app_asset(context::fixture_assets(), "/assets/gone-00000000.js");
    EXPECT_EQ(missing_script.headers,
              (base::Headers{{"Content-Type", "text/javascript"}, {"X-Content-Type-Options", "nosniff"}}));
    EXPECT_EQ(missing_script.body, fixture("index.html"));

    // A client-side route has no file of its own. It gets index.html with the same headers as "/".
    auto route = serve_app_asset(context::fixture_assets(), "/settings/printers");
    EXPECT_EQ(route.headers, html_headers());
    EXPECT_EQ(route.body, fixture("index.html"));
}

TEST(PageAssets, WithoutIndexNothingFoundIs404WithNoHeadersAndNoBody) {
    for (const char* path : {"/", "/index.html", "/settings/printers", "/missing.js", "/assets/"}) {
        auto reply = serve_app_asset(context::fixture_assets_no_index(), path);
        EXPECT_EQ(reply.status, 404) << path;
        EXPECT_TRUE(reply.headers.empty()) << path;
        EXPECT_TRUE(reply.body.empty()) << path;
    }
    // This table does serve a page, so the 404 replies above come from the absent index and not
    // from an empty table.
    auto help = serve_app_asset(context::fixture_assets_no_index(), "/help");
    EXPECT_EQ(help.status, 200);
    EXPECT_EQ(help.headers, html_headers());
}

namespace {

// The fixture table with one more file, whose stream is cut short.
const context::AssetRecord* with_broken_file(std::string_view path) {
    // Static because the function returns a pointer to it, which must stay valid after the call.
    static context::AssetRecord broken{"/broken.js", nullptr, 0, 0};
    if (path == "/broken.js") {
        const auto* source = context::fixture_assets().find("/assets/index-Ab3_x-9Z.js");
        // Two bytes of the compressed data are left off while content_size keeps its full value,
        // so the stream ends before the promised content is complete.
        broken = {"/broken.js", source->data, source->size - 2, source->content_size};
        return &broken;
    }
    // Other paths reach the real fixtures, which lets the fallback to index.html work.
    return context::fixture_assets().find(path);
}

}  // namespace

TEST(PageAssets, FileThatDoesNotDecompressIsAnsweredLikeAMissingOne) {
    // The table takes its records from the lookup function, so the broken file goes through the
    // same decompression as a real one.
    context::EmbeddedAssetTable table(with_broken_file, {});
    EXPECT_FALSE(table.get("/broken.js"));
    auto reply = serve_app_asset(table, "/broken.js");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, fixture("index.html"));
    // The type still comes from the .js in the request, as for a script that does not exist.
    EXPECT_EQ(reply.headers.get("Content-Type"), "text/javascript");
}

TEST(PageAssets, UpdaterResources) {
    struct Case {
        const char* path;
        const char* type;
        std::string_view bytes;
    } cases[] = {
        {"/_updater", "text/html; charset=utf-8", updater::updater_page_html()},
        {"/_updater/updater.js", "text/javascript; charset=utf-8", updater::updater_page_script()},
        {"/_updater/tandeko.json", "application/json", updater::updater_animation()},
        {"/_updater/lottie_light.min.js", "text/javascript; charset=utf-8", updater::animation_player()},
    };
    for (const auto& c : cases) {
        auto reply = serve_updater_asset(c.path);
        ASSERT_TRUE(reply) << c.path;
        // Updater files are sent with no-store, unlike the no-cache of the application's pages.
        base::Headers expected{{"Content-Type", c.type}, {"X-Content-Type-Options", "nosniff"},
                               {"Cache-Control", "no-store"}};
        // Compared by prefix because the type carries a charset. The page alone gets the policy;
        // its scripts and its animation do not.
        if (std::string_view(c.type).starts_with("text/html")) expected.add("Content-Security-Policy", kPolicy);
        EXPECT_EQ(reply->status, 200) << c.path;
        EXPECT_EQ(reply->headers, expected) << c.path;
        EXPECT_EQ(reply->body, c.bytes) << c.path;
        // The expected bytes and the reply have the same source, so two empty texts would match;
        // this check rules that out.
        EXPECT_FALSE(c.bytes.empty()) << c.path;
    }
    // Updater paths match exactly: another letter case, a slash at the end or no slash at the
    // start finds nothing.
    for (const char* path : {"/_updater/", "/_UPDATER", "/_updater/other.js", "_updater", "/_updater/updater.js/"})
        EXPECT_FALSE(serve_updater_asset(path)) << path;
}

TEST(PageAssets, UpdaterPageLoadsPlayerThenScriptAndNoInlineScript) {
    std::string_view page = updater::updater_page_html();
    auto player = page.find("<script src=\"/_updater/lottie_light.min.js\"></script>");
    auto script = page.find("<script src=\"/_updater/updater.js\"></script>");
    ASSERT_NE(player, std::string_view::npos);
    ASSERT_NE(script, std::string_view::npos);
    // Plain script elements run in document order, so the player is loaded by the time updater.js
    // starts.
    EXPECT_LT(player, script);
    // If the text is not found, find gives npos, the largest value, and this check fails as well.
    EXPECT_LT(page.find("</div>\n<script"), player);  // at the end of the body, after the card
    // Every script element has a source: the policy allows no inline script.
    std::size_t count = 0;
    for (auto at = page.find("<script"); at != std::string_view::npos; at = page.find("<script", at + 1)) {
        // 13 is the length of the expected opening, up to and including the quote.
        EXPECT_EQ(page.substr(at, 13), "<script src=\"");
        ++count;
    }
    EXPECT_EQ(count, 2u);
    // The policy has no 'unsafe-eval', so a browser would block a player that calls eval.
    EXPECT_EQ(updater::animation_player().find("eval("), std::string_view::npos);
}

TEST(PageAssets, RouterServesBuiltInsThenTheApplicationsTableForAnyMethod) {
    auto test = test::TestApp::build();
    // Sends through the whole application, so the router and not the test decides who answers.
    auto send = [&](const char* method, const char* path) {
        return test->request({method, std::string("tk://localhost") + path, {}, {}});
    };
    // The method plays no part in serving pages; even HEAD gets the full body here. The query
    // string does not hinder the match either.
    for (const char* method : {"GET", "POST", "HEAD", "DELETE"}) {
        auto page = send(method, "/_updater?lang=en");
        EXPECT_EQ(page.status, 200) << method;
        EXPECT_EQ(page.body, updater::updater_page_html()) << method;
    }
    for (const char* path : {"/", "/index.html", "/settings/printers", "/_updater/", "/api", "/missing.js"}) {
        // The expected reply is computed directly from the context's table, so this loop checks
        // the routing and not the contents. /_updater/ with its slash is no built-in path and
        // falls through to the application.
        auto expected = serve_app_asset(*context::build_context().assets, path);
        auto reply = send("POST", path);
        EXPECT_EQ(reply.status, expected.status) << path;
        EXPECT_EQ(reply.headers, expected.headers) << path;
        EXPECT_EQ(reply.body, expected.body) << path;
    }
    // Compares addresses: the context must point at the one table of web assets, not at a copy.
    EXPECT_EQ(context::build_context().assets, &context::web_assets());
    // Notes of the developers are not pages of the program.
    EXPECT_EQ(send("GET", "/API.md").body, send("GET", "/").body);
}

}  // namespace tk::server
