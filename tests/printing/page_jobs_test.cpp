/*
 * Follows a page job from the request body to the command line of lp, and tests the helpers on
 * that path by themselves. PageRoute starts a TestApp, points its PrinterState at a FakeLp and
 * posts to the print route; the fake keeps copies of the files, because the job has deleted its
 * own by the time the reply is there. The status tells the kinds of failure apart: 400 for a body
 * or file text that can't be read, 409 for a role without a suitable printer, 502 when the files
 * or the tool fail. Printers have to be saved with choose() before the request that needs them.
 */
#include "printing/page_jobs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "printing/fake_lp.hpp"
#include "support/test_app.hpp"

namespace tk::printing {

namespace {

namespace fs = std::filesystem;

base::Request post(const nlohmann::json& body, const char* language = "es") {
    return {"POST", "tk://localhost/api/desktop/print/page", {{"x-tk-language", language}}, body.dump()};
}
// For bodies that a JSON value can't produce or that must arrive letter for letter.
base::Request post_text(const std::string& body) {
    return {"POST", "tk://localhost/api/desktop/print/page", {}, body};
}

const std::string kPdf = "%PDF-1.4\n\x00\xff binary \r\n%%EOF";
// The two images differ only in their last word, enough to show pages that were swapped or sent
// twice.
const std::string kPng1 = "\x89PNG\r\n\x1a\n one";
const std::string kPng2 = "\x89PNG\r\n\x1a\n two";

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    // With an error code a missing folder gives an empty list instead of an exception, so "no
    // files left" also holds when the job never made the folder.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored)) out.push_back(entry.path());
    return out;
}

// Each test gets its own app, state and fake lp. The state is the one the app's routes use, so a
// change to cups_dir, the limits or the settings takes effect with the next request.
class PageRoute : public ::testing::Test {
protected:
    void SetUp() override {
        test_ = test::TestApp::build();
        state_ = test_->app().state<PrinterState>();
        state_->cups_dir = lp_.bin();
    }
    void choose(Settings settings) { ASSERT_TRUE(state_->save(settings)); }
    base::Response request(base::Request request) { return test_->request(std::move(request)); }

    std::unique_ptr<test::TestApp> test_;
    std::shared_ptr<PrinterState> state_;
    test::FakeLp lp_;
};

// The names hold a leading dash, spaces and both kinds of quote: each must reach lp as one
// argument, neither split nor read as an option. The ticket printer is a system queue in driver
// mode, the one combination that takes page jobs.
const Settings kAll{.ticket = Ticket{.target = SystemTarget{"-Tickets \"A\""}, .mode = PrinterMode::Driver},
                    .page = Page{"Hojas 1"},
                    .labels = Labels{"Etiquetas 'B'", true}};

}  // namespace

TEST(FormatNumberTrimmed, OneDecimalFromTheExactValueWithoutATrailingZero) {
    // Halves that binary can hold exactly go to the even digit: 57.75 gives 57.8, but 57.25 gives
    // 57.2 and -3.25 gives -3.2. 0.05 is no such tie, as the stored double lies slightly above it,
    // so it gives 0.1. Rounding after multiplying by ten could get these wrong.
    struct Case {
        double x;
        const char* text;
    } cases[] = {
        {80, "80"},     {57.5, "57.5"},  {50.04, "50"},     {101.6, "101.6"}, {57.75, "57.8"},
        {57.25, "57.2"}, {0.05, "0.1"},  {-3.25, "-3.2"},   {-12, "-12"},     {215.9, "215.9"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_number_trimmed(c.x), c.text) << c.x;
}

TEST(MediaOptions, LetterAndA4OnlyForSheetsInPortraitWithinOneMillimetre) {
    using Options = std::vector<std::string>;
    // Only the named sheets ask lp to fit the page; a custom size is sent without that option.
    const Options letter{"media=Letter", "fit-to-page"}, a4{"media=A4", "fit-to-page"};
    // Both sides must be less than 1 mm off: 215.0 is 0.9 from 215.9 and still Letter, 216.9 is no
    // longer. custom_only turns the named sheets off, so even an exact 210 x 297 becomes a custom
    // size.
    struct Case {
        double w, h;
        bool custom_only;
        Options expected;
    } cases[] = {
        {215.9, 279.4, false, letter},
        {215.0, 279.4, false, letter},
        {216.9, 279.4, false, {"media=Custom.216.9x279.4mm"}},  // exactly 1 away
        {210, 297, false, a4},
        {210, 297, true, {"media=Custom.210x297mm"}},
        {279.4, 215.9, false, {"media=Custom.279.4x215.9mm"}},  // landscape Letter
        {50, 25.4, true, {"media=Custom.50x25.4mm"}},
        {57.75, 32, true, {"media=Custom.57.8x32mm"}},
    };
    for (const auto& c : cases) EXPECT_EQ(media_options(c.w, c.h, c.custom_only), c.expected) << c.w << "x" << c.h;
}

TEST(PageJobBody, ReadsBothFormsAndRefusesTheRest) {
    // Keys may come in any order, an unknown one ("x") is ignored and numbers may have an
    // exponent: -2.5e1 is read as -25. Reading the body doesn't judge the range, so a negative
    // height passes here.
    auto job = deserialize_page_job(R"({"pages":["AA=="],"height_mm":-2.5e1,"to":"labels","width_mm":50,"x":{}})");
    ASSERT_TRUE(job);
    EXPECT_EQ(job->to, "labels");
    EXPECT_EQ(job->width_mm, 50);
    EXPECT_EQ(job->height_mm, -25);
    EXPECT_EQ(job->pdf, std::nullopt);
    EXPECT_EQ(job->pages, std::vector<std::string>{"AA=="});

    // The array form goes by position: role, width, height, document, pages. The last may be left
    // off and then counts as no pages.
    job = deserialize_page_job(R"(["page",215.9,279.4,"JVBE"])");
    ASSERT_TRUE(job);
    EXPECT_EQ(job->pdf, "JVBE");
    EXPECT_TRUE(job->pages.empty());
    EXPECT_TRUE(deserialize_page_job(R"({"to":"page","width_mm":1,"height_mm":2,"pdf":null})"));

    // Refused in turn: a missing height, wrong types, pages that are null (unlike a null pdf) or
    // hold a number, a wrong type for pdf, a key given twice, an array with a sixth element, and
    // an empty body. nlohmann's plain parser would let the doubled key through and keep one value.
    for (const char* body : {
             R"({"to":"page","width_mm":1})",
             R"({"to":5,"width_mm":1,"height_mm":2})",
             R"({"to":"page","width_mm":"1","height_mm":2})",
             R"({"to":"page","width_mm":1,"height_mm":2,"pages":null})",
             R"({"to":"page","width_mm":1,"height_mm":2,"pages":[1]})",
             R"({"to":"page","width_mm":1,"height_mm":2,"pdf":5})",
             R"({"to":"page","to":"page","width_mm":1,"height_mm":2})",
             R"(["page",1,2,null,[],1])",
             "",
         })
        EXPECT_FALSE(deserialize_page_job(body)) << body;
}

TEST_F(PageRoute, LetterPdfGoesToTheSheetPrinterAndItsFileIsRemoved) {
    choose(kAll);
    auto reply = request(post({{"to", "page"}, {"width_mm", 215.9}, {"height_mm", 279.4}, {"pdf", base::base64_encode(kPdf)}}));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"ok":true,"printer":"Hojas 1"})");
    auto args = lp_.args();
    // Two arguments each for the queue, the title and the two options make eight; the ninth is the
    // file.
    ASSERT_EQ(args.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 8),
              (std::vector<std::string>{"-d", "Hojas 1", "-t", "Tandeko", "-o", "media=Letter", "-o", "fit-to-page"}));
    // The file name is random, so only its form can be checked: 32 lowercase hex digits and the
    // ending for its type. remove_leftover_page_files goes by the same form.
    EXPECT_TRUE(std::regex_match(args.back(), std::regex(state_->print_dir.string() + "/[0-9a-f]{32}\\.pdf"))) << args.back();
    EXPECT_EQ(lp_.files(), std::vector<std::string>{kPdf});
    EXPECT_EQ(lp_.input(), "");  // the null device
    EXPECT_TRUE(files_in(state_->print_dir).empty());
}

TEST_F(PageRoute, RolesChooseTheQueueAndTheMedia) {
    choose(kAll);
    // The size is exactly A4 in all three cases, so the media shows the role at work: only "page"
    // may use a named sheet, the other two get a custom size.
    struct Case {
        const char* to;
        std::string queue, media;
    } cases[] = {
        {"page", "Hojas 1", "media=A4"},
        {"labels", "Etiquetas 'B'", "media=Custom.210x297mm"},
        {"ticket", "-Tickets \"A\"", "media=Custom.210x297mm"},
    };
    // FakeLp numbers its calls from 1 and keeps the records of each, so the count has to go up
    // before they are read.
    int call = 0;
    for (const auto& c : cases) {
        auto reply = request(post({{"to", c.to}, {"width_mm", 210}, {"height_mm", 297}, {"pages", {base::base64_encode(kPng1)}}}));
        ++call;
        EXPECT_EQ(reply.status, 200) << c.to;
        EXPECT_EQ(reply.body, nlohmann::json({{"ok", true}, {"printer", c.queue}}).dump());
        auto args = lp_.args(call);
        // Seven is the length with a custom size and one file; A4 adds "-o fit-to-page". The queue
        // is at index 1 and the media at 5 either way.
        ASSERT_GE(args.size(), 7u);
        EXPECT_EQ(args[1], c.queue);
        EXPECT_EQ(args[5], c.media);
        EXPECT_TRUE(args.back().ends_with(".png"));
    }
}

TEST_F(PageRoute, FilesOfTheRequest) {
    choose(kAll);
    const std::string pdf = base::base64_encode(kPdf), one = base::base64_encode(kPng1), two = base::base64_encode(kPng2);
    // Gives a valid label job without any file; the extra keys are added to it or replace its own.
    auto job = [](const nlohmann::json& extra) {
        nlohmann::json body{{"to", "labels"}, {"width_mm", 50}, {"height_mm", 25.4}};
        if (extra.is_object()) body.update(extra);
        return body;
    };
    // A document wins over the pages.
    EXPECT_EQ(request(post(job({{"pdf", pdf}, {"pages", {one, two}}}))).status, 200);
    EXPECT_EQ(lp_.files(1), std::vector<std::string>{kPdf});
    // Two pages in their order in one call.
    EXPECT_EQ(request(post(job({{"pdf", nullptr}, {"pages", {one, two}}}))).status, 200);
    // The order in the request is the order of the arguments, and so of the printed pages.
    EXPECT_EQ(lp_.files(2), (std::vector<std::string>{kPng1, kPng2}));
    auto args = lp_.args(2);
    EXPECT_TRUE(args[args.size() - 2].ends_with(".png"));
    EXPECT_NE(args[args.size() - 2], args.back());
    // An empty document is a file all the same.
    EXPECT_EQ(request(post(job({{"pdf", ""}}))).status, 200);
    // An empty text decodes to zero bytes and still counts as a document. Only a null or missing
    // pdf lets the pages be used.
    EXPECT_EQ(lp_.files(3), std::vector<std::string>{""});
    EXPECT_EQ(lp_.calls(), 3);

    // The first case shows that a broken document does not fall back to the valid pages beside it,
    // the second that one bad page refuses the whole job. The last two hold nothing to print.
    for (const auto& extra : std::vector<nlohmann::json>{
             {{"pdf", "JVBERi0"}, {"pages", {one}}},  // broken document text, valid pages
             {{"pages", {one, "iVBOR w=="}}},
             nlohmann::json::object(),
             {{"pages", nlohmann::json::array()}},
         }) {
        auto reply = request(post(job(extra)));
        EXPECT_EQ(reply.status, 400) << extra.dump();
        EXPECT_EQ(reply.body, R"({"error":"Solicitud inválida."})");
    }
    EXPECT_EQ(request(post_text(R"({"to":"labels","width_mm":50,"height_mm":25.4,"pages":null})")).status, 400);
    // Still the three calls from above: none of the refused requests reached lp, not even the one
    // whose first page was valid.
    EXPECT_EQ(lp_.calls(), 3);
    EXPECT_TRUE(files_in(state_->print_dir).empty());
}

TEST_F(PageRoute, RoleWithoutAPrinterAndBadRoles) {
    const std::string png = base::base64_encode(kPng1);
    // The body is read before the printer is chosen, the files after.
    EXPECT_EQ(request(post_text("not json")).status, 400);
    struct Case {
        const char* to;
        std::string message;
    } cases[] = {
        {"page", "No hay impresora de hojas elegida en esta computadora."},
        {"labels", "No hay impresora de etiquetas elegida en esta computadora."},
        {"ticket", "No hay impresora de tickets elegida en esta computadora."},
    };
    for (const auto& c : cases) {
        // The pdf text is not valid base64. If files were decoded before the printer was looked
        // up, the reply would be 400 and not 409. The request asks for English, and the message is
        // expected in Spanish all the same.
        auto reply = request(post({{"to", c.to}, {"width_mm", 1}, {"height_mm", 1}, {"pdf", "not base64"}}, "en"));
        EXPECT_EQ(reply.status, 409) << c.to;
        EXPECT_EQ(reply.body, nlohmann::json({{"error", c.message}}).dump());
    }
    // Only a driver queue takes page jobs as the ticket printer.
    for (const Target& target : std::vector<Target>{SystemTarget{"Q"}, NetworkTarget{"127.0.0.1", 9100}}) {
        // Index 0 is the system queue. Each target fails one half of the condition: the queue is
        // in escpos mode, and the network printer has driver mode but is no queue.
        choose({.ticket = Ticket{.target = target, .mode = target.index() == 0 ? PrinterMode::Escpos : PrinterMode::Driver}});
        auto reply = request(post({{"to", "ticket"}, {"width_mm", 80}, {"height_mm", 200}, {"pages", {png}}}));
        EXPECT_EQ(reply.status, 409);
    }
    choose(kAll);
    // Roles are matched case for case. All printers are chosen by now, so this 400 comes from the
    // name "Page" itself.
    EXPECT_EQ(request(post({{"to", "Page"}, {"width_mm", 1}, {"height_mm", 1}, {"pages", {png}}})).status, 400);
    EXPECT_EQ(lp_.calls(), 0);
}

TEST_F(PageRoute, ToolFailuresAre502AndLeaveNoFile) {
    choose(kAll);
    const auto body = post({{"to", "page"}, {"width_mm", 100}, {"height_mm", 100}, {"pages", {base::base64_encode(kPng1)}}}, "en");
    // The blank line in front and the line break at the end must not show in the message, which
    // quotes only the text between them.
    lp_.answer(2, "\nlp: Unsupported document-format\n");
    auto rejected = request(body);
    EXPECT_EQ(rejected.status, 502);
    EXPECT_EQ(rejected.body, R"({"error":"The printer Hojas 1 did not take the job: lp: Unsupported document-format"})");
    EXPECT_TRUE(files_in(state_->print_dir).empty());

    test::TempDir empty;
    state_->cups_dir = empty.path();
    // An empty cups_dir is not enough, since the bare name is then looked up on the search path;
    // PATH has to point to the empty folder too. The old value is copied because setenv may
    // invalidate what getenv returned.
    std::string path = std::getenv("PATH");
    setenv("PATH", empty.path().c_str(), 1);
    auto missing = request(body);
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(missing.status, 502);
    EXPECT_EQ(missing.body, R"x({"error":"The printing system (CUPS) was not found on this computer."})x");
    EXPECT_TRUE(files_in(state_->print_dir).empty());
}

TEST_F(PageRoute, AQueueNameWithANulIsAQueueThatDoesNotExist) {
    // Eight bytes: "Hojas", the NUL and " 2". Arguments of a program end at the first NUL, so lp
    // would be given "Hojas" and could print on another queue.
    const std::string queue("Hojas\0 2", 8);
    choose({.page = Page{queue}});
    auto reply = request(post({{"to", "page"}, {"width_mm", 210}, {"height_mm", 297}, {"pdf", ""}}));
    EXPECT_EQ(reply.status, 502);
    // The text reads like lp's own answer, but lp is never started, as the count of calls below
    // shows.
    EXPECT_EQ(reply.body, nlohmann::json({{"error", "La impresora " + queue +
                                                        " no aceptó el trabajo: lp: The printer or class does not exist."}})
                              .dump());
    EXPECT_EQ(lp_.calls(), 0);
    EXPECT_TRUE(files_in(state_->print_dir).empty());
}

TEST_F(PageRoute, AToolThatHangsIsStoppedAtItsLimitAndLeavesNoFile) {
    choose(kAll);
    // The fake sleeps for 30 seconds after recording its call, so this limit is what ends it.
    state_->cups_limits.print = std::chrono::milliseconds(300);
    lp_.hang();
    auto reply = request(post({{"to", "labels"}, {"width_mm", 50}, {"height_mm", 30}, {"pdf", ""}}));
    EXPECT_EQ(reply.status, 502);
    // The message asks the user to check because lp was started and may have handed the job on
    // before it was stopped; printing again at once could print it twice.
    EXPECT_EQ(reply.body, R"x({"error":"El sistema de impresión (CUPS) no respondió a tiempo. Revisa si el trabajo se imprimió."})x");
    EXPECT_EQ(lp_.calls(), 1);
    EXPECT_TRUE(files_in(state_->print_dir).empty());
}

TEST(PageJobFiles, AreThisUsersAloneWhateverTheCreationMask) {
    // lp sees the files while they exist: it reports their modes and their folder's.
    test::TempDir tools, root;
    // The modes go to the error output and the script fails, which brings them back in the job's
    // error message. That is the only way to see them, as the files are gone once the job returns.
    std::ofstream(tools.path() / "lp")
        << "#!/bin/sh\nfor a in \"$@\"; do [ -f \"$a\" ] && stat -c '%a' \"$a\" \"$(dirname \"$a\")\"; done >&2; exit 1\n";
    fs::permissions(tools.path() / "lp", fs::perms::owner_all);
    // The creation mask belongs to the whole process, so the guard puts it back even when an
    // ASSERT leaves the test early. Under 022 a plain creation would give files 0644 and folders
    // 0755, so the job has to set 0600 and 0700 itself.
    struct MaskGuard {
        mode_t old;
        ~MaskGuard() { ::umask(old); }
    } mask{::umask(022)};
    const fs::path made = root.path() / "cache" / "print";        // made by the job
    const fs::path earlier = root.path() / "earlier" / "print";   // made 0755 by an earlier version
    fs::create_directories(earlier);
    // Set explicitly, so that the folder is certain to start out open to others; the job has to
    // tighten a folder it finds, not only one it makes.
    fs::permissions(earlier, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    for (const auto& dir : {made, earlier}) {
        auto job = run_page_job({"Q", {{"pdf", kPdf}, {"png", kPng1}}, dir, 100, 100, false, false, tools.path()});
        ASSERT_FALSE(job);
        // Two files, and for each the mode of the file and then that of its folder, hence two
        // pairs.
        EXPECT_EQ(job.error(), "La impresora Q no aceptó el trabajo: 600\n700\n600\n700") << dir;
        struct stat info {};
        // Looks once more after the job: the folder stays, and its mode must not go back to what
        // it was.
        ASSERT_EQ(::stat(dir.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u) << dir;
    }
}

TEST(PageJobFiles, FilesLeftByAnEarlierRunAreRemovedAtStart) {
    test::TempDir root;
    const fs::path dir = root.path() / "print";
    fs::create_directories(dir);
    // Both have exactly the form a job gives its files: 32 lowercase hex digits, then .pdf or
    // .png.
    const std::vector<std::string> left = {"0123456789abcdef0123456789abcdef.pdf", "fedcba9876543210fedcba9876543210.png"};
    // Near misses that must survive: another kind of name, uppercase digits, and a correct name
    // with something after it. The match has to cover the whole name.
    const std::vector<std::string> kept = {"notes.txt", "0123456789ABCDEF0123456789ABCDEF.pdf",
                                           "0123456789abcdef0123456789abcdef.pdf.part"};
    for (const auto& name : left) std::ofstream(dir / name) << "an invoice";
    for (const auto& name : kept) std::ofstream(dir / name) << "not a job's";
    fs::create_directory(dir / "abcdefabcdefabcdefabcdefabcdefab.png");  // a folder under such a name stays
    remove_leftover_page_files(dir);
    std::vector<std::string> names;
    for (const auto& entry : files_in(dir)) names.push_back(entry.filename().string());
    // A directory is listed in no particular order, so the names are sorted by byte value, where
    // uppercase "A" comes before lowercase "a".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"0123456789ABCDEF0123456789ABCDEF.pdf",
                                               "0123456789abcdef0123456789abcdef.pdf.part",
                                               "abcdefabcdefabcdefabcdefabcdefab.png", "notes.txt"}));
    remove_leftover_page_files(root.path() / "missing");  // no folder yet: nothing to do
}

TEST_F(PageRoute, AFileThatCannotBeWrittenIsTheSystemsErrorAndNothingPrints) {
    choose(kAll);
    // The parent has to exist for the next line to put a plain file where the job expects its
    // folder.
    fs::create_directories(state_->print_dir.parent_path());
    std::ofstream(state_->print_dir) << "a file where the folder should be";
    auto reply = request(post({{"to", "page"}, {"width_mm", 1}, {"height_mm", 1}, {"pdf", ""}}, "en"));
    EXPECT_EQ(reply.status, 502);
    // Error 20 is ENOTDIR on Linux. The system's text is passed on as it is, without a sentence
    // about the printer around it, since lp was never involved.
    EXPECT_EQ(reply.body, R"x({"error":"Not a directory (os error 20)"})x");
    EXPECT_EQ(lp_.calls(), 0);
}

}  // namespace tk::printing
