/*
 * Checks how a download gets its file name, where the file lands and what is opened or revealed
 * afterwards. The first tests call the pieces directly: a header value is turned into a clean
 * name, a free path is picked for it in a folder, and a new file is created there. The document
 * tests then run that chain end to end, with a fake upstream supplying the PDF and a recording
 * opener showing what was opened. The webview tests send a requested and then a finished event to
 * the main window, which share a map from URL to reserved path that is read under its mutex.
 */
#include "windows/downloads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include "base/text.hpp"
#include "base/time.hpp"
#include "server/session.hpp"
#include "support/fake_upstream.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace tk::windows {

namespace {

namespace fs = std::filesystem;
using test::FakeReply;

// Leaves the one byte "x" in the file, which later checks compare against to show that an existing
// file was not overwritten. The temporary stream closes at the end of the statement, so the file
// is complete on return.
void touch(const fs::path& path) { std::ofstream(path) << "x"; }

std::string repeated(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Sorted because a directory iterator promises no order. The order is by bytes, and a space comes
// before a dot, so "same (1).pdf" is listed ahead of "same.pdf" in the expected lists. The
// iterator throws if the folder does not exist.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// The order of cleaning matters in the path cases. Taking the slashes out of "../../x/y.pdf" gives
// "....xy.pdf", and dropping the leading dots then gives "xy.pdf"; with the dots dropped first,
// "..xy.pdf" would be left. A part that yields no usable name does not end the search, so a later
// part can still supply one.
TEST(ContentDispositionName, NamesFromTheHeader) {
    struct Case {
        const char* value;  // nullptr: no header
        // std::nullopt means that no usable name was found, which leaves the default to the
        // caller; the table does not expect an empty string for any input.
        std::optional<std::string> name;
    } cases[] = {
        {"attachment; filename=\"Factura 0001.pdf\"", "Factura 0001.pdf"},
        {"attachment; filename=plain.pdf", "plain.pdf"},
        {"attachment; filename=\"\"\"quoted\"\"\"", "quoted"},
        {"attachment; filename*=UTF-8''Informe%20a%C3%B1o.pdf", "Informe año.pdf"},
        {"attachment; filename*=UTF-8''bad%FFbyte.pdf", "bad\xEF\xBF\xBD" "byte.pdf"},
        {"attachment; filename*=ISO-8859-1''Informe%20a%F1o.pdf", std::nullopt},
        // The charset is read in any case, with or without a language.
        {"attachment; filename*=utf-8''lower.pdf", "lower.pdf"},
        {"attachment; filename*=Utf-8'es'Informe%20a%C3%B1o.pdf", "Informe año.pdf"},
        {"attachment; filename*=UTF-8'en", std::nullopt},
        {"attachment; filename*=UTF-8''; filename=\"fallback.pdf\"", "fallback.pdf"},
        // A quoted string holds its ";" and its quoted pairs.
        {"attachment; filename=\"Factura; enero.pdf\"", "Factura; enero.pdf"},
        {"attachment; filename=\"a; b.pdf\"; size=3", "a; b.pdf"},
        {"attachment; filename=\"say \\\"hi\\\".pdf\"", "say \"hi\".pdf"},
        {"attachment; filename=\"semi\\\";colon.pdf\"", "semi\";colon.pdf"},
        {"attachment; filename=\"open; ended.pdf", "open; ended.pdf"},
        // The first part that names a file wins, whichever form it has.
        {"attachment; filename=\"first.pdf\"; filename*=UTF-8''second.pdf", "first.pdf"},
        {"attachment; filename*=UTF-8''second.pdf; filename=\"first.pdf\"", "second.pdf"},
        {"attachment; filename*=ISO-8859-1''x.pdf; filename=\"fallback.pdf\"", "fallback.pdf"},
        // Path separators and other unsafe characters go, then the leading dots.
        {"attachment; filename=\"../../x/y.pdf\"", "xy.pdf"},
        {"attachment; filename=\"C:\\\\Windows\\\\evil.pdf\"", "CWindowsevil.pdf"},
        {"attachment; filename*=UTF-8''..%2F..%2Fetc%2Fpasswd", "etcpasswd"},
        {"attachment; filename*=UTF-8''a%00b%0Ac%1Bd%7F.pdf", "abcd.pdf"},
        {"attachment; filename=\"  spaced.pdf  \"", "spaced.pdf"},
        // Invisible format characters go: a right-to-left override would show "fdp.exe" as "exe.pdf".
        {"attachment; filename*=UTF-8''Factura%E2%80%AEfdp.exe", "Facturafdp.exe"},
        {"attachment; filename*=UTF-8''a%E2%80%8Bb%E2%80%8Fc%E2%80%AAd%E2%81%A6e%E2%81%A9f.pdf", "abcdef.pdf"},
        {"attachment; filename*=UTF-8''%E2%80%8B.pdf", "pdf"},
        {"attachment; filename*=UTF-8''%E2%80%8B%E2%81%A9", std::nullopt},
        // Characters next to them are kept: U+200A (a space), U+2010 (a hyphen), U+2065, U+206A.
        {"attachment; filename*=UTF-8''a%E2%80%8Ab%E2%80%90c%E2%81%A5d%E2%81%AA.pdf",
         "a\u200Ab\u2010c\xE2\x81\xA5" "d\u206A.pdf"},
        {"attachment; filename=.env", "env"},
        {"attachment; filename=\"...\"", std::nullopt},
        {"attachment; filename=\"/\"", std::nullopt},
        {"attachment; filename=", std::nullopt},
        {"attachment; filename*=UTF-8''", std::nullopt},
        // No name at all.
        {"attachment", std::nullopt},
        {"inline; name=\"x.pdf\"", std::nullopt},
        {"attachment; FILENAME=\"x.pdf\"", std::nullopt},  // the parameter name is matched exactly
        {"", std::nullopt},
        {nullptr, std::nullopt},
        // A value that is not printable ASCII is not read at all.
        {"attachment; filename=\"a\xC3\xB1o.pdf\"", std::nullopt},
        {"attachment; filename=\"a\nb.pdf\"", std::nullopt},
        {"attachment;\tfilename=\"tab.pdf\"", "tab.pdf"},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> value;
        // Building a string_view from a null pointer is undefined, so the missing header stays an
        // empty optional.
        if (c.value) value = c.value;
        EXPECT_EQ(content_disposition_name(value), c.name) << (c.value ? c.value : "(no header)");
    }
}

// A dot at the very start does not begin an extension, so ".env" gets its number at the end, while
// a dot at the very end still counts as the last one. The plain name is expected first, while the
// folder lacks it, and the number appears once touch has taken that name.
TEST(UniquePath, NumberedNamesGoBeforeTheLastDot) {
    test::TempDir dir;
    struct Case {
        const char* name;
        const char* first_numbered;
    } cases[] = {
        {"archive.tar.gz", "archive.tar (1).gz"},
        {"Factura 0001.pdf", "Factura 0001 (1).pdf"},
        {".env", ".env (1)"},
        {"descarga", "descarga (1)"},
        {"trailing.", "trailing (1)."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unique_path(dir.path(), c.name), dir.path() / c.name);
        touch(dir.path() / c.name);
        EXPECT_EQ(unique_path(dir.path(), c.name), dir.path() / c.first_numbered) << c.name;
    }
}

// The plain name, 1, 2 and 4 are taken by a file, a folder, a link and a file, so 3 is the first
// gap. The dangling link is the subtle one: fs::exists follows links and would report that name as
// free.
TEST(UniquePath, TakesTheFirstFreeNumberAndCountsEveryKindOfEntry) {
    test::TempDir dir;
    touch(dir.path() / "a.pdf");
    fs::create_directory(dir.path() / "a (1).pdf");
    fs::create_symlink(dir.path() / "gone", dir.path() / "a (2).pdf");  // a dangling link is taken too
    touch(dir.path() / "a (4).pdf");
    EXPECT_EQ(unique_path(dir.path(), "a.pdf"), dir.path() / "a (3).pdf");
    // A path some download is heading for is not free either.
    auto taken = [&](const fs::path& path) { return path == dir.path() / "a (3).pdf"; };
    // The predicate is combined with what is on disk: 3 is refused by the predicate and 4 by the
    // existing file, which leaves 5.
    EXPECT_EQ(unique_path(dir.path(), "a.pdf", taken), dir.path() / "a (5).pdf");
}

// The limit is 255 bytes for the whole name, number and extension included. With " (1)" and ".pdf"
// taking 8 bytes, 247 are left for the stem; a stem made of two-byte letters can use 246 of them,
// since the last byte would be half a letter.
TEST(UniquePath, ANameTooLongIsShortenedAtACharacterKeepingItsExtensionAndNumber) {
    test::TempDir dir;
    // "ñ" is two bytes: whatever the cut, it must not split one.
    struct Case {
        std::string name;
        std::string extension;  // kept whole
    } cases[] = {
        {"a" + repeated("ñ", 150) + ".pdf", ".pdf"},    // 305 bytes
        {repeated("ñ", 125) + "ab.pdf", ".pdf"},        // 256 bytes: one too many
        {repeated("ñ", 124) + "a.pdf", ".pdf"},         // 254 bytes: fits, but "(1)" does not
        {repeated("x", 300), ""},                       // no extension
        {"x." + repeated("e", 300), ""},                // an extension that leaves no room is cut as well
    };
    for (const auto& c : cases) {
        test::TempDir folder;  // two names can shorten to one
        std::set<fs::path> written;
        // The file written at the end of each turn is what makes the next turn need a number, so
        // the three turns expect no number, then 1, then 2.
        for (int copy = 0; copy < 3; ++copy) {
            auto path = unique_path(folder.path(), c.name);
            ASSERT_TRUE(path) << c.name;
            std::string name = path->filename().string();
            EXPECT_LE(name.size(), 255u) << name;
            EXPECT_TRUE(base::is_valid_utf8(name)) << name;
            EXPECT_TRUE(name.ends_with((copy == 0 ? "" : " (" + std::to_string(copy) + ")") + c.extension)) << name;
            // The cut comes off the end of the stem, so the start must survive. Both sides are cut
            // at the same byte, so it does not matter if byte 20 falls inside a letter.
            EXPECT_EQ(name.substr(0, 20), c.name.substr(0, 20));
            std::ofstream file(*path);
            ASSERT_TRUE(file << "x") << name;  // the file system takes it
            written.insert(*path);
        }
        EXPECT_EQ(written.size(), 3u);
    }
    // A name that fits with its number keeps its stem whole.
    std::string fits = repeated("y", 245) + ".pdf";
    touch(dir.path() / fits);
    EXPECT_EQ(unique_path(dir.path(), fits), dir.path() / (repeated("y", 245) + " (1).pdf"));
}

TEST(UniquePath, TheLastNumberedNameIs999AndThereIsNoneAfterIt) {
    test::TempDir dir;
    touch(dir.path() / "x");
    // The top of the series is written out here, not taken from the code it checks.
    for (int n = 1; n <= 998; ++n) touch(dir.path() / ("x (" + std::to_string(n) + ")"));
    EXPECT_EQ(unique_path(dir.path(), "x"), dir.path() / "x (999)");
    touch(dir.path() / "x (999)");
    EXPECT_EQ(unique_path(dir.path(), "x"), std::nullopt);
    // With the whole series used up, the write has to report an error instead of falling back to
    // an existing file. The old content "x" differs from "new", so an overwrite would show.
    auto written = write_new_file(dir.path(), "x", "new");
    EXPECT_FALSE(written);
    EXPECT_EQ(test::read_file(dir.path() / "x"), "x");
}

TEST(WriteNewFile, ConcurrentWritesOfOneNameGiveOneFileEach) {
    test::TempDir dir;
    constexpr int kWriters = 8;
    std::vector<std::thread> writers;
    // Sized before the threads start, so each writer assigns its own element and the vector does
    // not move while they run.
    std::vector<std::expected<fs::path, std::string>> results(kWriters);
    for (int i = 0; i < kWriters; ++i)
        writers.emplace_back([&, i] { results[i] = write_new_file(dir.path(), "same.pdf", std::string(10000, 'a' + i)); });
    // Joined before any assertion: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the process.
    for (auto& writer : writers) writer.join();
    std::set<fs::path> paths;
    std::set<std::string> contents;
    for (const auto& result : results) {
        ASSERT_TRUE(result) << result.error();
        paths.insert(*result);
        contents.insert(test::read_file(*result));
    }
    // Each writer repeats its own letter, 'a' to 'h', so a shared or overwritten file would give
    // fewer than eight distinct contents. The folder count also rules out leftover files under
    // other names.
    EXPECT_EQ(paths.size(), static_cast<std::size_t>(kWriters));
    EXPECT_EQ(contents.size(), static_cast<std::size_t>(kWriters));  // no file was written twice
    EXPECT_EQ(names_in(dir.path()).size(), static_cast<std::size_t>(kWriters));
}

// Opening "doc.pdf" for plain writing would follow the link and create "elsewhere". The link has
// to count as a taken name instead, so the body goes to the next number and the target stays
// absent.
TEST(WriteNewFile, NeverWritesThroughALink) {
    test::TempDir dir;
    fs::path target = dir.path() / "elsewhere";
    fs::create_symlink(target, dir.path() / "doc.pdf");
    auto written = write_new_file(dir.path(), "doc.pdf", "body");
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, dir.path() / "doc (1).pdf");
    EXPECT_FALSE(fs::exists(target));
}

class DocumentDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_ = test::TestApp::build();
        test_->use_upstream(fake_.base());
        // The expiry is an hour ahead so that the token is still current during the test; "acc" is
        // the value expected later in the Authorization header.
        server::store_tokens(test_->server().session, {"acc", "ref", base::now_secs() + 3600, true});
    }
    fs::path documents() { return test_->root() / "cache" / test_->app().identifier() / "documents"; }
    void answer(FakeReply reply) { fake_.route("GET", "/companies/7/invoices/1/pdf", std::move(reply)); }
    // The tests look at the folder and the opener right after this call, so the download must be
    // finished when it returns.
    void download() { download_document(test_->app(), "tk://localhost/api/backend/companies/7/invoices/1/pdf"); }
    // With std::nullopt the header is left out altogether, which is a different case from a header
    // that carries no file name.
    static FakeReply pdf(std::optional<std::string> disposition) {
        FakeReply reply{200, {{"Content-Type", "application/pdf"}}, "%PDF-1.4 body"};
        if (disposition) reply.headers.add("Content-Disposition", *disposition);
        return reply;
    }

    // Members are destroyed in reverse order, so the application goes before the upstream it sends
    // requests to.
    test::FakeUpstream fake_;
    std::unique_ptr<test::TestApp> test_;
};

TEST_F(DocumentDownloadTest, SavedUnderItsNameAndOpenedAndNeverOverwritten) {
    answer(pdf("attachment; filename=\"Factura 0001.pdf\""));
    for (int i = 0; i < 3; ++i) download();
    EXPECT_EQ(names_in(documents()), (std::vector<std::string>{"Factura 0001 (1).pdf", "Factura 0001 (2).pdf",
                                                               "Factura 0001.pdf"}));
    EXPECT_EQ(test::read_file(documents() / "Factura 0001 (2).pdf"), "%PDF-1.4 body");
    // The opener records calls in the order they happen, so the plain name comes first here,
    // unlike in the sorted listing above.
    EXPECT_EQ(test_->opener().opened(),
              (std::vector<std::string>{"path:" + (documents() / "Factura 0001.pdf").string(),
                                        "path:" + (documents() / "Factura 0001 (1).pdf").string(),
                                        "path:" + (documents() / "Factura 0001 (2).pdf").string()}));
    // The relay added the session's token; the page's download request carried none.
    EXPECT_EQ(fake_.received().back().headers.get("Authorization"), "Bearer acc");
}

TEST_F(DocumentDownloadTest, WithoutAUsableNameItIsADocumentPdf) {
    // The second header does name a file, but in a charset that is not decoded, so it ends in the
    // same default as a header with no name.
    for (const char* disposition : {"attachment", "attachment; filename*=ISO-8859-1''x.pdf"}) {
        answer(pdf(disposition));
        download();
    }
    answer(pdf(std::nullopt));
    download();
    EXPECT_EQ(names_in(documents()),
              (std::vector<std::string>{"documento (1).pdf", "documento (2).pdf", "documento.pdf"}));
}

TEST_F(DocumentDownloadTest, ANameTooLongForTheFileSystemIsShortenedAndSavedEachTime) {
    std::string encoded;
    // The limit applies to the decoded name: 900 characters of escapes become 300 bytes, and
    // ".pdf" makes 304.
    for (int i = 0; i < 150; ++i) encoded += "%C3%B1";  // "ñ", 300 bytes in all
    answer(pdf("attachment; filename*=UTF-8''" + encoded + ".pdf"));
    download();
    download();
    auto names = names_in(documents());
    ASSERT_EQ(names.size(), 2u);
    for (const auto& name : names) {
        EXPECT_LE(name.size(), 255u);
        EXPECT_TRUE(base::is_valid_utf8(name)) << name;
        EXPECT_TRUE(name.ends_with(".pdf")) << name;
        EXPECT_EQ(test::read_file(documents() / name), "%PDF-1.4 body");
    }
    EXPECT_EQ(test_->opener().opened().size(), 2u);
}

TEST_F(DocumentDownloadTest, ConcurrentDownloadsOfOneNameGiveTwoFiles) {
    answer(pdf("attachment; filename=\"same.pdf\""));
    std::thread first([&] { download(); });
    std::thread second([&] { download(); });
    first.join();
    second.join();
    // Both threads may find "same.pdf" free at the same moment, so the loser has to move on to the
    // next number when it creates its file. Which thread gets which name is open, so the opener's
    // calls are counted and not compared in order.
    EXPECT_EQ(names_in(documents()), (std::vector<std::string>{"same (1).pdf", "same.pdf"}));
    EXPECT_EQ(test_->opener().opened().size(), 2u);
}

TEST_F(DocumentDownloadTest, AFailedAnswerSavesAndOpensNothing) {
    answer(FakeReply::json(404, R"({"error":"No encontrado."})"));
    download();
    server::clear_session(test_->server().session);  // 401 from the relay itself
    // The upstream would now answer with a good PDF, so the missing file must come from the
    // relay's refusal.
    answer(pdf("attachment; filename=\"x.pdf\""));
    download();
    // A URL that makes no request target is not fetched at all.
    download_document(test_->app(), "tk://localhost/api/backend/companies/7/invoices/1/pdf with spaces");
    // The folder may not exist when nothing was saved, and fs::is_empty throws on a missing path,
    // so existence is tested first.
    EXPECT_FALSE(fs::exists(documents()) && !fs::is_empty(documents()));
    EXPECT_TRUE(test_->opener().opened().empty());
}

// The file is saved before the opener is asked, and a refusal must not undo the save.
TEST_F(DocumentDownloadTest, AnOpenerThatRefusesLeavesTheFile) {
    test_->opener().set_refusing(true);
    answer(pdf("attachment; filename=\"kept.pdf\""));
    download();
    EXPECT_EQ(names_in(documents()), std::vector<std::string>{"kept.pdf"});
}

class WebviewDownloadTest : public ::testing::Test {
protected:
    void SetUp() override { test_ = test::TestApp::build(); }
    fs::path downloads() { return test_->root() / "Downloads"; }
    // The handler writes the chosen path into the event it is given, so the event is returned for
    // the tests to read its destination.
    platform::DownloadEvent requested(std::string url, std::string name) {
        platform::DownloadEvent event;
        event.kind = platform::DownloadEvent::Kind::requested;
        event.url = std::move(url);
        event.suggested_name = std::move(name);
        EXPECT_TRUE(test_->window("main")->download(event));
        return event;
    }
    // With an empty destination the handler has to use the path it stored for this URL at the
    // request; a destination that is given takes precedence over it.
    void finished(std::string url, bool success, fs::path destination = {}) {
        platform::DownloadEvent event;
        event.kind = platform::DownloadEvent::Kind::finished;
        event.url = std::move(url);
        event.success = success;
        event.destination = std::move(destination);
        EXPECT_TRUE(test_->window("main")->download(event));
    }
    // Returns a copy made while the lock is held, so the tests can compare it without holding the
    // mutex.
    std::map<std::string, fs::path> in_progress() {
        auto downloads = test_->app().state<Downloads>();
        std::lock_guard guard(downloads->mutex);
        return downloads->paths;
    }

    std::unique_ptr<test::TestApp> test_;
};

TEST_F(WebviewDownloadTest, ANamelessBlobIsADescargaAndTwoAtOnceGetTwoNames) {
    fs::create_directories(downloads());
    auto first = requested("blob:tk://localhost/1", "");
    // Nothing is on disk yet, so "descarga" is avoided purely because the first request has
    // reserved it in the map.
    auto second = requested("blob:tk://localhost/2", "");
    EXPECT_EQ(first.destination, downloads() / "descarga");
    EXPECT_EQ(second.destination, downloads() / "descarga (1)");
    EXPECT_EQ(in_progress(), (std::map<std::string, fs::path>{{"blob:tk://localhost/1", downloads() / "descarga"},
                                                              {"blob:tk://localhost/2", downloads() / "descarga (1)"}}));
    // Stands in for the webview writing the file; without it there would be nothing to reveal, and
    // fs::canonical below would throw.
    touch(first.destination);
    finished("blob:tk://localhost/1", true);
    // A failed download gives up its reservation and is not revealed, which is why the third
    // request can get "descarga (1)" again.
    finished("blob:tk://localhost/2", false);
    EXPECT_TRUE(in_progress().empty());
    EXPECT_EQ(test_->opener().opened(), std::vector<std::string>{"reveal:" + fs::canonical(first.destination).string()});
    // Once the first is there, the next nameless one skips it.
    EXPECT_EQ(requested("blob:tk://localhost/3", "").destination, downloads() / "descarga (1)");
}

TEST_F(WebviewDownloadTest, AMissingDownloadsFolderIsCreatedAndOneThatCannotBeGoesToTheTemporaryFolder) {
    ASSERT_FALSE(fs::exists(downloads()));
    // The request creates the folder but no file in it. The removal below relies on that, since
    // fs::remove refuses a folder that has entries.
    EXPECT_EQ(requested("https://x/1", "a.txt").destination, downloads() / "a.txt");
    EXPECT_TRUE(fs::is_directory(downloads()));

    // A file where the folder should be: it cannot be made.
    fs::remove(downloads());
    touch(downloads());
    auto elsewhere = requested("https://x/2", "b.txt").destination;
    // Only the folder is compared, because the temporary folder is shared and a "b.txt" already in
    // it would lead to a numbered name.
    EXPECT_EQ(elsewhere.parent_path(), fs::temp_directory_path());
    EXPECT_EQ(test::read_file(downloads()), "x");
}

// Here the folders in front of the name are dropped, whereas the header names above lose just the
// separators and keep the text between them. The invalid byte \xFF becomes the three-byte
// replacement character.
TEST_F(WebviewDownloadTest, TheProposedNameIsOnlyAFileName) {
    fs::create_directories(downloads());
    EXPECT_EQ(requested("https://x/1", "/tmp/elsewhere/report.csv").destination, downloads() / "report.csv");
    EXPECT_EQ(requested("https://x/2", "..").destination, downloads() / "descarga");
    EXPECT_EQ(requested("https://x/3", "bad\xFF.txt").destination, downloads() / "bad\xEF\xBF\xBD.txt");
}

TEST_F(WebviewDownloadTest, TheRevealedFileIsTheFinalPathResolved) {
    fs::create_directories(downloads() / "real");
    touch(downloads() / "real" / "f.txt");
    fs::create_symlink(downloads() / "real" / "f.txt", downloads() / "link.txt");
    // The reserved "f.txt" is not created in the downloads folder, so the revealed path can only
    // come from the destination in the finished event, with its link resolved.
    requested("https://x/f", "f.txt");
    finished("https://x/f", true, downloads() / "link.txt");
    // A finished download whose file is gone, or that was never requested, reveals nothing.
    finished("https://x/unknown", true);
    requested("https://x/g", "g.txt");
    finished("https://x/g", true);
    EXPECT_EQ(test_->opener().opened(),
              std::vector<std::string>{"reveal:" + (downloads() / "real" / "f.txt").string()});
}

}  // namespace tk::windows
