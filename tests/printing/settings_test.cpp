/*
 * Checks the settings document in both directions: deserialize_settings turns JSON text into
 * Settings, settings_file_text writes the indented file form, and settings_value gives the same
 * members as a JSON value. Reading is strict about syntax, types and duplicates but leaves rules
 * such as allowed copies to later validation. The round-trip test ties reader and writer together,
 * so a change to one has to be matched in the other. The last test covers the short name shown for
 * a printer.
 */
#include "printing/settings.hpp"

#include <gtest/gtest.h>

namespace tk::printing {

namespace {

// The remaining ticket fields keep the defaults of Ticket, so comparing against this also checks
// what the reader fills in for absent members.
Ticket network_ticket(std::string host, std::uint16_t port = 9100) {
    return Ticket{.target = NetworkTarget{std::move(host), port}};
}

// Shared by the reading, writing, round-trip and value tests, so the object form, the array form
// and both outputs are held to the same values.
const Settings full{
    .ticket = Ticket{.target = SerialTarget{"/dev/ttyUSB0", 19200},
                     .mode = PrinterMode::Driver,
                     .dots = 384,
                     .cut = false,
                     .auto_after_sale = false,
                     .copies = 2},
    .page = Page{"Oficina"},
    .labels = Labels{"Zebra", true},
};

}  // namespace

TEST(DeserializeSettings, AcceptsWhatTheFormAllows) {
    struct Case {
        const char* what;
        std::string text;
        Settings expected;
    };
    // The port comes from the helper's 9100, while the first rows using this leave the port out of
    // the JSON: they prove the reader's own default.
    const Settings defaults{.ticket = network_ticket("127.0.0.1")};
    const Settings system_q{.ticket = Ticket{.target = SystemTarget{"Q"}}};
    for (const auto& c : {
             Case{"an empty object", "{}", {}},
             Case{"three nulls", R"({"ticket":null,"page":null,"labels":null})", {}},
             Case{"white space around", " \t\r\n{}\n ", {}},
             Case{"a network kind and a host", R"({"ticket":{"target":{"kind":"network","host":"127.0.0.1"}}})", defaults},
             Case{"the kind last", R"({"ticket":{"target":{"host":"127.0.0.1","kind":"network"}}})", defaults},
             Case{"the kind between fields", R"({"ticket":{"target":{"host":"127.0.0.1","kind":"network","port":9100}}})",
                  defaults},
             Case{"fields of another variant are skipped",
                  R"({"ticket":{"target":{"kind":"system","name":"Q","port":"x","host":[1]}}})", system_q},
             Case{"extra members holding objects and arrays",
                  R"({"x":{"a":[1,{"b":null}]},"page":{"name":"P","y":[[]]},"z":1.5e3})", Settings{.page = Page{"P"}}},
             Case{"every field, in another order",
                  R"({"labels":{"flip":true,"name":"Zebra"},"page":{"name":"Oficina"},"ticket":{"copies":2,)"
                  R"("auto_after_sale":false,"cut":false,"dots":384,"mode":"driver",)"
                  R"("target":{"baud":19200,"path":"/dev/ttyUSB0","kind":"serial"}}})",
                  full},
             Case{"the array forms",
                  R"([[["serial","/dev/ttyUSB0",19200],"driver",384,false,false,2],["Oficina"],["Zebra",true]])", full},
             Case{"arrays left short", R"([[["network","127.0.0.1"]]])", defaults},
             Case{"an empty settings array", "[]", {}},
             Case{"a mode as a one-member object", R"({"ticket":{"target":["system","Q"],"mode":{"driver":null}}})",
                  Settings{.ticket = Ticket{.target = SystemTarget{"Q"}, .mode = PrinterMode::Driver}}},
             Case{"limits of each field",
                  R"({"ticket":{"target":{"kind":"network","host":"h","port":65535},"dots":4294967295,"copies":255}})",
                  Settings{.ticket = Ticket{.target = NetworkTarget{"h", 65535}, .dots = 4294967295u, .copies = 255}}},
             Case{"copies 0 and empty names are read (validation refuses them later)",
                  R"({"ticket":{"target":{"kind":"system","name":""},"copies":0},"labels":{"name":" "}})",
                  Settings{.ticket = Ticket{.target = SystemTarget{""}, .copies = 0}, .labels = Labels{" "}}},
             Case{"a port of 0 is read", R"({"ticket":{"target":{"kind":"network","host":"h","port":0}}})",
                  Settings{.ticket = network_ticket("h", 0)}},
             Case{"strings stay exactly as written",
                  R"({"page":{"name":"  Caja \u00f1 \"1\"\\ \u0001 "}})",
                  Settings{.page = Page{"  Caja \xc3\xb1 \"1\"\\ \x01 "}}},
         }) {
        auto read = deserialize_settings(c.text);
        // Stops the test here because the next check dereferences the result.
        ASSERT_TRUE(read) << c.what;
        EXPECT_EQ(*read, c.expected) << c.what;
    }
}

// One bad member loses the whole document: a wrong label printer also discards a good ticket, so a
// caller gets no half-read settings.
TEST(DeserializeSettings, RefusesTheWholeDocument) {
    struct Case {
        const char* what;
        std::string text;
    };
    // Duplicates are refused even when both values agree, and even inside an extra member that is
    // otherwise ignored, so skipped values still have to be parsed in full. A number must be
    // written as a plain integer: 576.0, 5.76e2 and -0 are refused although their values are
    // whole. 4294967296 is 2^32, one past the limit for dots, and 18446744073709551616 is 2^64,
    // which would wrap to 0 in a careless 64-bit parse.
    for (const auto& c : {
             Case{"not JSON", "{"},
             Case{"nothing", ""},
             Case{"a trailing comma", R"({"page":{"name":"P"},})"},
             Case{"text after the value", "{} x"},
             Case{"a second value", "{}{}"},
             Case{"a byte-order mark", "\xEF\xBB\xBF{}"},
             Case{"a string at the top", R"("settings")"},
             Case{"a duplicate at the top", R"({"page":null,"page":null})"},
             Case{"a duplicate in a ticket", R"({"ticket":{"target":{"kind":"system","name":"Q"},"dots":576,"dots":576}})"},
             Case{"a duplicate in a target", R"({"ticket":{"target":{"kind":"system","name":"Q","name":"Q"}}})"},
             Case{"a second kind", R"({"ticket":{"target":{"kind":"system","name":"Q","kind":"system"}}})"},
             Case{"a duplicate inside an extra member", R"({"x":{"a":1,"a":2}})"},
             Case{"a duplicate deep in an array of an extra member", R"({"x":[[{"a":1,"a":1}]]})"},
             Case{"dots 576.0", R"({"ticket":{"target":{"kind":"system","name":"Q"},"dots":576.0}})"},
             Case{"dots 5.76e2", R"({"ticket":{"target":{"kind":"system","name":"Q"},"dots":5.76e2}})"},
             Case{"dots \"576\"", R"({"ticket":{"target":{"kind":"system","name":"Q"},"dots":"576"}})"},
             Case{"dots -1", R"({"ticket":{"target":{"kind":"system","name":"Q"},"dots":-1}})"},
             Case{"dots -0", R"({"ticket":{"target":{"kind":"system","name":"Q"},"dots":-0}})"},
             Case{"dots over 32 bits", R"({"ticket":{"target":{"kind":"system","name":"Q"},"dots":4294967296}})"},
             Case{"dots past 64 bits", R"({"ticket":{"target":{"kind":"system","name":"Q"},"dots":18446744073709551616}})"},
             Case{"copies 256", R"({"ticket":{"target":{"kind":"system","name":"Q"},"copies":256}})"},
             Case{"port 65536", R"({"ticket":{"target":{"kind":"network","host":"h","port":65536}}})"},
             Case{"port as a string", R"({"ticket":{"target":{"kind":"network","host":"h","port":"9100"}}})"},
             Case{"port null", R"({"ticket":{"target":{"kind":"network","host":"h","port":null}}})"},
             Case{"baud over 32 bits", R"({"ticket":{"target":{"kind":"serial","path":"p","baud":4294967296}}})"},
             Case{"mode null", R"({"ticket":{"target":{"kind":"system","name":"Q"},"mode":null}})"},
             Case{"a capitalised mode", R"({"ticket":{"target":{"kind":"system","name":"Q"},"mode":"ESCPOS"}})"},
             Case{"an unknown mode", R"({"ticket":{"target":{"kind":"system","name":"Q"},"mode":"raw"}})"},
             Case{"a mode object with a value", R"({"ticket":{"target":{"kind":"system","name":"Q"},"mode":{"driver":1}}})"},
             Case{"a mode object of two members",
                  R"({"ticket":{"target":{"kind":"system","name":"Q"},"mode":{"driver":null,"escpos":null}}})"},
             Case{"cut as a number", R"({"ticket":{"target":{"kind":"system","name":"Q"},"cut":1}})"},
             Case{"flip as a string", R"({"labels":{"name":"L","flip":"true"}})"},
             Case{"a capitalised kind", R"({"ticket":{"target":{"kind":"Network","host":"h"}}})"},
             Case{"an unknown kind", R"({"ticket":{"target":{"kind":"usb","path":"p"}}})"},
             Case{"a kind that is no string", R"({"ticket":{"target":{"kind":1,"name":"Q"}}})"},
             Case{"no kind", R"({"ticket":{"target":{"name":"Q"}}})"},
             Case{"target null", R"({"ticket":{"target":null}})"},
             Case{"no target", R"({"ticket":{"dots":576}})"},
             Case{"no host", R"({"ticket":{"target":{"kind":"network","port":9100}}})"},
             Case{"no path", R"({"ticket":{"target":{"kind":"serial"}}})"},
             Case{"no queue name", R"({"ticket":{"target":{"kind":"system"}}})"},
             Case{"a page without a name", R"({"page":{}})"},
             Case{"a name that is null", R"({"page":{"name":null}})"},
             Case{"a label printer given as a string", R"({"labels":"Zebra"})"},
             Case{"an empty ticket array", R"({"ticket":[]})"},
             Case{"an empty target array", R"({"ticket":{"target":[]}})"},
             Case{"a target array without its required field", R"({"ticket":{"target":["system"]}})"},
             Case{"a target array too long", R"({"ticket":{"target":["network","h",9100,1]}})"},
             Case{"a settings array too long", "[null,null,null,null]"},
             Case{"a labels array too long", R"({"labels":["L",true,1]})"},
             Case{"ill-formed UTF-8 in a string", "{\"page\":{\"name\":\"\xC3\"}}"},
             Case{"a lone surrogate escape", R"({"page":{"name":"\ud800"}})"},
             Case{"a comment", R"({/* none */})"},
             Case{"a form feed as white space", "\f{}"},
         }) {
        // Null is fine for ticket, page and labels, which may be absent, but not for a target,
        // mode, port or name. An array may stop early only after its required fields, so an empty
        // ticket or target fails, and one element too many fails as well. JSON white space is
        // space, tab, line feed and carriage return, which leaves out the form feed.
        EXPECT_FALSE(deserialize_settings(c.text)) << c.what;
    }
}

TEST(SettingsFile, EmptySettingsAreFiveLines) {
    // Absent parts are written as null instead of being left out, and the text ends at the brace
    // without a newline.
    EXPECT_EQ(settings_file_text({}), "{\n  \"ticket\": null,\n  \"page\": null,\n  \"labels\": null\n}");
}

TEST(SettingsFile, WritesEveryMemberInDeclarationOrder) {
    const std::string expected =
        "{\n"
        "  \"ticket\": {\n"
        "    \"target\": {\n"
        "      \"kind\": \"serial\",\n"
        "      \"path\": \"/dev/ttyUSB0\",\n"
        "      \"baud\": 19200\n"
        "    },\n"
        "    \"mode\": \"driver\",\n"
        "    \"dots\": 384,\n"
        "    \"cut\": false,\n"
        "    \"auto_after_sale\": false,\n"
        "    \"copies\": 2\n"
        "  },\n"
        "  \"page\": {\n"
        "    \"name\": \"Oficina\"\n"
        "  },\n"
        "  \"labels\": {\n"
        "    \"name\": \"Zebra\",\n"
        "    \"flip\": true\n"
        "  }\n"
        "}";
    EXPECT_EQ(settings_file_text(full), expected);
    // The newline straight after 9100, with no comma, shows that the port closes the target
    // object.
    EXPECT_NE(settings_file_text(Settings{.ticket = network_ticket("h")})
                  .find("\"kind\": \"network\",\n      \"host\": \"h\",\n      \"port\": 9100\n"),
              std::string::npos);
    // The mode was not set here, yet it is written: defaults go into the file explicitly, so a
    // later change of default would not alter saved settings.
    EXPECT_NE(settings_file_text(Settings{.ticket = Ticket{.target = SystemTarget{"Q"}}})
                  .find("\"kind\": \"system\",\n      \"name\": \"Q\"\n    },\n    \"mode\": \"escpos\","),
              std::string::npos);
}

TEST(SettingsFile, EscapesOnlyWhatJsonRequires) {
    Settings settings{.page = Page{"a\"b\\c\x01\x1f\n\t\b\f\r \xc3\xb1/\x7f"}};
    EXPECT_EQ(settings_file_text(settings),
              "{\n  \"ticket\": null,\n  \"page\": {\n    \"name\": "
              "\"a\\\"b\\\\c\\u0001\\u001f\\n\\t\\b\\f\\r \xc3\xb1/\x7f\"\n  },\n  \"labels\": null\n}");
}

TEST(SettingsFile, RoundTripsExactly) {
    // Includes values that validation refuses, such as port 0, 0 copies and an empty name. Writing
    // and reading must keep them too, since neither step validates.
    const Settings cases[] = {
        {},
        full,
        Settings{.ticket = network_ticket(" 127.0.0.1 ", 0), .labels = Labels{"L"}},
        Settings{.ticket = Ticket{.target = SystemTarget{"Caja \"1\" \xe2\x82\xac\x02"}, .dots = 100, .copies = 0}},
        Settings{.page = Page{""}},
    };
    for (const auto& settings : cases) {
        auto text = settings_file_text(settings);
        auto read = deserialize_settings(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(*read, settings) << text;
        // Writing what was read gives the same bytes, so loading and saving unchanged settings
        // does not alter the file.
        EXPECT_EQ(settings_file_text(*read), text);
        EXPECT_FALSE(text.ends_with('\n'));
    }
}

TEST(SettingsValue, HoldsTheFileMembersInByteOrder) {
    // Keys are sorted here, unlike in the file: "labels" comes before "ticket", and "flip" before
    // "name". Code that needs the file's order has to use settings_file_text.
    EXPECT_EQ(settings_value({}).dump(), R"({"labels":null,"page":null,"ticket":null})");
    EXPECT_EQ(settings_value(full).dump(),
              R"({"labels":{"flip":true,"name":"Zebra"},"page":{"name":"Oficina"},"ticket":{"auto_after_sale":false,)"
              R"("copies":2,"cut":false,"dots":384,"mode":"driver","target":{"baud":19200,"kind":"serial",)"
              R"("path":"/dev/ttyUSB0"}}})");
    EXPECT_EQ(settings_value(Settings{.ticket = network_ticket("h")})["ticket"]["target"].dump(),
              R"({"host":"h","kind":"network","port":9100})");
}

TEST(PrinterLabel, NamesEachKindOfTarget) {
    // The queue name is shown untouched, outer spaces included, because it identifies the queue.
    EXPECT_EQ(printer_label(SystemTarget{" Caja "}), " Caja ");
    EXPECT_EQ(printer_label(SerialTarget{"/dev/ttyUSB0", 9600}), "/dev/ttyUSB0");
    EXPECT_EQ(printer_label(NetworkTarget{"127.0.0.1", 9100}), "127.0.0.1");
    // The port is added when it differs from the usual 9100; the line above shows 9100 left out. A
    // serial label likewise omits its baud rate.
    EXPECT_EQ(printer_label(NetworkTarget{"127.0.0.1", 9101}), "127.0.0.1:9101");
}

}  // namespace tk::printing
