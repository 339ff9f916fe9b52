/*
 * Checks how the marked media choice in the text of lpoptions becomes a label size in millimetres,
 * and how that size reaches the JSON summary of the chosen printers. The parser is tested first on
 * plain strings. printer_status and read_label_size are then run against a FakeTools directory
 * whose fake lpoptions prints a fixed text and records its arguments. Those recorded arguments
 * show when the tool ran and when it was left alone.
 */
#include "printing/status.hpp"

#include <gtest/gtest.h>

#include "printing/fake_tools.hpp"

namespace tk::printing {

namespace {

// Builds the line the parser looks for. The caller puts the star in front of the selected choice;
// rows that need another prefix, spacing or line ending spell out the whole line themselves.
std::string page_size_line(const std::string& choices) { return "PageSize/Media Size: " + choices + "\n"; }

}  // namespace

// The first line that starts with PageSize/ or media/ decides the result. If it has no starred
// choice the search ends there with no size, even when a later line has one.
TEST(ParseLabelSize, ReadsTheMarkedChoiceWithinLabelBounds) {
    struct Case {
        const char* what;
        std::string output;
        std::optional<LabelSize> expected;
    };
    // Names such as w162h90 are in points, and a point is 25.4 / 72 = 0.3527... mm, so 162 gives
    // about 57.15 and 90 about 31.75. The expected literals keep the last digits of that
    // multiplication. Custom sizes take mm, cm or in as a suffix and are points without one:
    // 144x72 is 50.8 by 25.4 mm.
    for (const auto& c : {
             // The limits apply to the smaller and the larger side, whichever is the width. 9.5 by
             // 19.5 and 100.5 by 120.5 still pass. 101 by 110 fails because its smaller side is
             // over 100.5, although 110 is under 120.5.
             Case{"points", page_size_line("w288h432 *w162h90 Custom.WIDTHxHEIGHT"),
                  LabelSize{57.14999999999999, 31.749999999999996}},
             Case{"a 4 x 6 inch label is too large", page_size_line("*w288h432"), std::nullopt},
             Case{"custom millimetres", page_size_line("*Custom.50x30mm"), LabelSize{50, 30}},
             Case{"custom centimetres", page_size_line("*Custom.5x3cm"), LabelSize{50, 30}},
             Case{"custom inches", page_size_line("*Custom.2x1in"), LabelSize{50.8, 25.4}},
             Case{"custom points", page_size_line("*Custom.144x72"), LabelSize{50.8, 25.4}},
             Case{"one inch square passes", page_size_line("*w72h72"), LabelSize{25.4, 25.4}},
             Case{"a unit after the height", page_size_line("*w162h90.0mm"),
                  LabelSize{57.14999999999999, 31.749999999999996}},
             Case{"a fractional width", page_size_line("*w162.5h90"),
                  LabelSize{162.5 * 0.35277777777777775, 31.749999999999996}},
             Case{"width and height are not swapped", page_size_line("*w90h162"),
                  LabelSize{31.749999999999996, 57.14999999999999}},
             Case{"several stars", page_size_line("**w72h72"), LabelSize{25.4, 25.4}},
             Case{"media before PageSize is the line read",
                  "media/Media: *Custom.50x30mm\n" + page_size_line("*w72h72"), LabelSize{50, 30}},
             Case{"a line without a marked choice ends the search",
                  "media/Media: w72h72\n" + page_size_line("*w72h72"), std::nullopt},
             Case{"other options first", "Resolution/Resolution: *203dpi\r\n" + page_size_line("*w72h72"),
                  LabelSize{25.4, 25.4}},
             Case{"a carriage return before the line feed", "PageSize/Media Size: *w72h72\r\n", LabelSize{25.4, 25.4}},
             Case{"unicode white space between words", "PageSize/Media\xc2\xa0Size:\xe3\x80\x80*w72h72\n",
                  LabelSize{25.4, 25.4}},
             Case{"a line must start with the option", " PageSize/Media Size: *w72h72\n", std::nullopt},
             Case{"no h", page_size_line("*w4x6in"), std::nullopt},
             Case{"neither form", page_size_line("*Letter"), std::nullopt},
             Case{"a custom size without x", page_size_line("*Custom.50mm"), std::nullopt},
             Case{"a custom part that is no number", page_size_line("*Custom.50x30 mm"), std::nullopt},
             Case{"custom text is not trimmed", page_size_line("*Custom.50x30m"), std::nullopt},
             Case{"a width that is no number", page_size_line("*wAh90"), std::nullopt},
             Case{"an empty height", page_size_line("*w72hmm"), std::nullopt},
             Case{"not a number", page_size_line("*Custom.nanxnanmm"), std::nullopt},
             Case{"infinite", page_size_line("*Custom.infx30mm"), std::nullopt},
             Case{"a sign and an exponent", page_size_line("*Custom.+5e1x3e1mm"), LabelSize{50, 30}},
             Case{"the lower bounds hold", page_size_line("*Custom.9.5x19.5mm"), LabelSize{9.5, 19.5}},
             Case{"the upper bounds hold", page_size_line("*Custom.100.5x120.5mm"), LabelSize{100.5, 120.5}},
             Case{"just below the smaller bound", page_size_line("*Custom.9.4x50mm"), std::nullopt},
             Case{"just above the larger bound", page_size_line("*Custom.50x120.6mm"), std::nullopt},
             Case{"both sides over the smaller bound", page_size_line("*Custom.101x110mm"), std::nullopt},
             Case{"no output", "", std::nullopt},
         }) {
        EXPECT_EQ(parse_label_size(c.output), c.expected) << c.what;
    }
}

TEST(PrinterStatus, SummarisesTheChosenPrinters) {
    struct Case {
        const char* what;
        Settings settings;
        std::string expected;
    };
    // One set of tools serves all rows, so the argument record at the end covers the three
    // statuses together.
    printing::test::FakeTools tools;
    tools.add_printing("lpoptions", page_size_line("*w162h90"), 1);  // an error status does not matter
    // The expected texts have their keys in alphabetical order at both levels, so a new member
    // must be placed by name. The network label leaves out port 9100 but shows 9101.
    for (const auto& c : {
             Case{"nothing chosen", {}, R"({"labels":null,"os":"macos","page":null,"ticket":null})"},
             Case{"a network printer with the defaults", {.ticket = Ticket{.target = NetworkTarget{"127.0.0.1", 9100}}},
                  R"({"labels":null,"os":"macos","page":null,"ticket":{"auto_after_sale":true,"copies":1,"dots":576,)"
                  R"("label":"127.0.0.1","mode":"escpos"}})"},
             Case{"every member", {.ticket = Ticket{.target = NetworkTarget{"127.0.0.1", 9101}, .mode = PrinterMode::Driver,
                                                    .dots = 384, .cut = false, .auto_after_sale = false, .copies = 2},
                                   .page = Page{"Oficina"},
                                   .labels = Labels{"Zebra", true}},
                  R"({"labels":{"flip":true,"height_mm":31.749999999999996,"label":"Zebra","width_mm":57.14999999999999},)"
                  R"("os":"macos","page":{"label":"Oficina"},"ticket":{"auto_after_sale":false,"copies":2,"dots":384,)"
                  R"("label":"127.0.0.1:9101","mode":"driver"}})"},
         }) {
        // The settings come from the row; the two paths do not exist, so no printer file of the
        // machine takes part. cups_dir must be set before the status is asked for, or the fake
        // lpoptions would not be the one that runs.
        PrinterState state("/nonexistent/printers.json", "/nonexistent/print", c.settings);
        state.cups_dir = tools.dir();
        EXPECT_EQ(printer_status(state).dump(), c.expected) << c.what;
    }
    // lpoptions ran once, for the one status with a label printer.
    EXPECT_EQ(tools.args("lpoptions"), (std::vector<std::string>{"-p", "Zebra", "-l"}));
}

TEST(ReadLabelSize, NoToolOrNoSizeGivesNone) {
    printing::test::FakeTools tools;
    // 288 by 432 points is 101.6 by 152.4 mm. The tool runs and its line parses, but the size is
    // over the limits, so the answer is none.
    tools.add_printing("lpoptions", page_size_line("*w288h432"));
    EXPECT_EQ(read_label_size("Zebra", tools.dir()), std::nullopt);
    // Adding the tool again replaces its output, while the arguments recorded so far are kept.
    tools.add_printing("lpoptions", "PageSize/Media Size: *Custom.50x30mm\n");
    EXPECT_EQ(read_label_size("Zebra", tools.dir()), (LabelSize{50, 30}));
    // A queue name with a NUL byte would reach the tool cut short: no tool runs.
    EXPECT_EQ(read_label_size(std::string("Zeb\0ra", 6), tools.dir()), std::nullopt);
    // Two runs with three arguments each (-p, Zebra, -l) make 6. A run for the name with the NUL
    // byte would have raised the count.
    EXPECT_EQ(tools.args("lpoptions").size(), 6u);

    // PATH is pointed at the empty directory as well, so that an lpoptions installed on the
    // machine cannot be found through it.
    printing::test::FakeTools empty;
    const char* path = std::getenv("PATH");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    std::string saved = path ? path : "";
    ::setenv("PATH", empty.dir().c_str(), 1);
    // The result is kept in a variable so that PATH is restored before anything is checked.
    auto missing = read_label_size("Zebra", empty.dir());
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(missing, std::nullopt);
}

}  // namespace tk::printing
