/*
 * Checks how the printer list is built: lpstat text becomes queues with the default marked, serial
 * ports become pairs of label and path, and list_printers joins both with the saved settings and
 * the label size. The parsers run on plain strings, the rest on shell scripts in a temporary
 * folder and a serial source with a fixed answer. A test has to set cups_dir and serial_ports on
 * the state before it calls list_printers. Answers are compared as dumped JSON, so key order and
 * the last digit of a number count.
 */
#include "printing/discovery.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "printing/fake_tools.hpp"

namespace tk::printing {

namespace {

using nlohmann::json;

// A serial source that gives a fixed answer.
class FixedPorts : public SerialPortSource {
public:
    // An empty optional is a different answer from an empty vector; the tests pass the former and
    // expect an empty list, not an error.
    explicit FixedPorts(std::optional<std::vector<SerialPort>> ports) : ports_(std::move(ports)) {}
    std::optional<std::vector<SerialPort>> enumerate() const override { return ports_; }

private:
    std::optional<std::vector<SerialPort>> ports_;
};

// lpstat that prints d_output for "-d" and e_output for "-e".
void fake_lpstat(printing::test::FakeTools& tools, const std::string& d_output, const std::string& e_output) {
    // The texts travel through files and cat instead of being pasted into the script, so quotes
    // and invalid bytes such as \xff reach the reader as they are, with no shell quoting in
    // between.
    auto d = tools.dir() / "d.out", e = tools.dir() / "e.out";
    std::ofstream(d, std::ios::binary) << d_output;
    std::ofstream(e, std::ios::binary) << e_output;
    // The script ends with status 1 even after it has answered, so every test built on it also
    // shows that a failing status does not discard the output.
    tools.add("lpstat", "case \"$1\" in -d) cat '" + d.string() + "';; -e) cat '" + e.string() + "';; esac\nexit 1");
}

}  // namespace

TEST(FirstNonemptyLine, SkipsBlankLinesAndTrims) {
    // The third line holds only a no-break space (c2 a0 in UTF-8), so trimming has to know Unicode
    // white space and not just the ASCII kind.
    std::string_view text = "\n  \n\tone \r\n\xc2\xa0\n two words\nlast";
    // The position is carried from call to call: each call moves it past the line it returned. At
    // the end it has to stay there, hence the second check for nullopt.
    std::size_t at = 0;
    EXPECT_EQ(first_nonempty_line(text, at), "one");
    EXPECT_EQ(first_nonempty_line(text, at), "two words");
    EXPECT_EQ(first_nonempty_line(text, at), "last");
    EXPECT_EQ(first_nonempty_line(text, at), std::nullopt);
    EXPECT_EQ(first_nonempty_line(text, at), std::nullopt);
}

TEST(DefaultQueueName, IsTheTextAfterTheFirstColon) {
    EXPECT_EQ(default_queue_name("system default destination: Caja\n"), "Caja");
    EXPECT_EQ(default_queue_name("system default destination:   Caja 1 \n"), "Caja 1");
    // The words before the colon depend on the system's language and are not matched. Only the
    // first colon splits, so a queue called "a:b" keeps its own.
    EXPECT_EQ(default_queue_name("destino predeterminado del sistema: a:b\n"), "a:b");
    // Without a colon there is no name, and the empty string then stands for "no default" in
    // system_queues.
    EXPECT_EQ(default_queue_name("no system default destination\n"), "");
    EXPECT_EQ(default_queue_name(""), "");
}

TEST(SystemQueues, OneEntryPerLineWithTheDefaultMarked) {
    struct Case {
        const char* what;
        // The text as "lpstat -e" prints it, one queue a line; default_name is what
        // default_queue_name makes of the "-d" text.
        std::string lines;
        std::string default_name;
        std::string expected;
    };
    for (const auto& c : {
             Case{"the default marked", "Caja\nOficina\n", "Oficina",
                  R"([{"default":false,"name":"Caja"},{"default":true,"name":"Oficina"}])"},
             Case{"no default marks none", "Caja\n", "", R"([{"default":false,"name":"Caja"}])"},
             Case{"blank lines and carriage returns", "\n   \nCaja\r\n\t\n", "Caja",
                  R"([{"default":true,"name":"Caja"}])"},
             Case{"the default is matched case for case", "caja\nCaja\n", "Caja",
                  R"([{"default":false,"name":"caja"},{"default":true,"name":"Caja"}])"},
             Case{"odd names stay as they are", "-d\nCaja \"1\"\nmy queue\n'x'; rm -rf\n", "my queue",
                  R"([{"default":false,"name":"-d"},{"default":false,"name":"Caja \"1\""},)"
                  R"({"default":true,"name":"my queue"},{"default":false,"name":"'x'; rm -rf"}])"},
             Case{"no queues", "", "Caja", "[]"},
         }) {
        EXPECT_EQ(system_queues(c.lines, c.default_name).dump(), c.expected) << c.what;
    }
}

TEST(RunLpstat, GivesWhatTheToolPrintedWhateverItsStatus) {
    printing::test::FakeTools tools;
    // The byte \xff can't occur in UTF-8. It has to become U+FFFD (ef bf bd) before the name goes
    // into the answer, because nlohmann::json throws when it dumps a string with invalid UTF-8.
    fake_lpstat(tools, "system default destination: Caja\n", "Caja\n\xff\n");
    EXPECT_EQ(run_lpstat("-d", tools.dir()), "system default destination: Caja\n");
    EXPECT_EQ(run_lpstat("-e", tools.dir()), "Caja\n\xEF\xBF\xBD\n");  // invalid UTF-8 replaced
    EXPECT_EQ(tools.args("lpstat"), (std::vector<std::string>{"-d", "-e"}));
}

TEST(SerialPortList, LabelsAndFiltersThePorts) {
    // The label is the port's own name, else the second text, else "USB": ttyUSB0 drops
    // "Prolific", ttyUSB1 falls back to "FTDI", ttyACM0 has neither. Of the seven ports only
    // /dev/tty.usbserial is left out; /dev/ttyS0 stays, with an empty label.
    std::vector<SerialPort> ports = {
        {"/dev/ttyUSB0", SerialKind::usb, "USB-Serial Controller", "Prolific"},
        {"/dev/ttyUSB1", SerialKind::usb, std::nullopt, "FTDI"},
        {"/dev/ttyUSB2", SerialKind::usb, "", "FTDI"},  // a name that is present is used even when empty
        {"/dev/ttyACM0", SerialKind::usb, std::nullopt, std::nullopt},
        {"/dev/rfcomm0", SerialKind::bluetooth},
        {"/dev/ttyS0", SerialKind::other},
        {"/dev/tty.usbserial", SerialKind::usb, "Dial-in twin", std::nullopt},
    };
    EXPECT_EQ(serial_port_list(FixedPorts(ports)).dump(),
              R"([{"label":"USB-Serial Controller","path":"/dev/ttyUSB0"},{"label":"FTDI","path":"/dev/ttyUSB1"},)"
              R"({"label":"","path":"/dev/ttyUSB2"},{"label":"USB","path":"/dev/ttyACM0"},)"
              R"({"label":"Bluetooth","path":"/dev/rfcomm0"},{"label":"","path":"/dev/ttyS0"}])");
    EXPECT_EQ(serial_port_list(FixedPorts(std::nullopt)).dump(), "[]");
}

TEST(ListPrinters, TheWholeAnswerOverFakeTools) {
    printing::test::FakeTools tools;
    // The default carries spaces around it and its queue line ends in a carriage return, so both
    // sides must be trimmed before they can match. Oficina is wrapped in ideographic spaces
    // (U+3000), which have to go as well.
    fake_lpstat(tools, "system default destination:  Caja \"1\" \n",
                "-o raw\nCaja \"1\"\r\n\n  \nmy queue\n\xe3\x80\x80Oficina\xe3\x80\x80\n");
    // The star marks the size in use, given in points of 1/72 inch: w162h90 is 162 / 72 * 25.4 =
    // 57.15 mm wide and 90 / 72 * 25.4 = 31.75 mm high.
    tools.add_printing("lpoptions", "PageSize/Media Size: *w162h90 w288h432\n");
    PrinterState state("/nonexistent/printers.json", "/nonexistent/print",
                       Settings{.ticket = Ticket{.target = NetworkTarget{"127.0.0.1", 9100}},
                                .labels = Labels{"-p label", true}});
    state.cups_dir = tools.dir();
    state.serial_ports = std::make_shared<FixedPorts>(
        std::vector<SerialPort>{{"/dev/ttyUSB0", SerialKind::usb, "Adapter", std::nullopt}});

    auto answer = list_printers(state).dump();
    // The long decimals are 57.15 and 31.75 after binary rounding. Reordering the multiplication
    // and division can change the last digits and fail this comparison.
    EXPECT_EQ(answer,
              R"({"labels":{"flip":true,"height_mm":31.749999999999996,"label":"-p label","width_mm":57.14999999999999},)"
              R"("os":"macos","page":null,)"
              R"("serial":[{"label":"Adapter","path":"/dev/ttyUSB0"}],)"
              R"("settings":{"labels":{"flip":true,"name":"-p label"},"page":null,"ticket":{"auto_after_sale":true,)"
              R"("copies":1,"cut":true,"dots":576,"mode":"escpos","target":{"host":"127.0.0.1","kind":"network",)"
              R"("port":9100}}},)"
              R"("system":[{"default":false,"name":"-o raw"},{"default":true,"name":"Caja \"1\""},)"
              R"({"default":false,"name":"my queue"},{"default":false,"name":"Oficina"}],)"
              R"("ticket":{"auto_after_sale":true,"copies":1,"dots":576,"label":"127.0.0.1","mode":"escpos"}})");
    EXPECT_EQ(tools.args("lpstat"), (std::vector<std::string>{"-d", "-e"}));
    // The queue "-p label" looks like an option with a value, but must arrive as one argument
    // right after "-p".
    EXPECT_EQ(tools.args("lpoptions"), (std::vector<std::string>{"-p", "-p label", "-l"}));
}

TEST(ListPrinters, ToolsThatHangGiveNoQueuesAndNoLabelSize) {
    // What they would print once they woke up never counts.
    printing::test::FakeTools tools;
    // The fake records its arguments before it runs this text, so the checks on args hold although
    // the tool never gets to print.
    tools.add("lpstat", "sleep 30; echo 'system default destination: Caja'; echo Caja");
    tools.add("lpoptions", "sleep 30; echo 'PageSize/Media Size: *w162h90'");
    PrinterState state("/nonexistent/printers.json", "/nonexistent/print", Settings{.labels = Labels{"Zebra", false}});
    state.cups_dir = tools.dir();
    // The scripts sleep for 30 seconds, so this limit is what ends each query.
    state.cups_limits.query = std::chrono::milliseconds(200);
    state.serial_ports = std::make_shared<FixedPorts>(std::nullopt);
    auto answer = list_printers(state);
    EXPECT_EQ(answer["system"], nlohmann::json::array());
    EXPECT_EQ(answer["labels"].dump(), R"({"flip":false,"height_mm":null,"label":"Zebra","width_mm":null})");
    EXPECT_EQ(tools.args("lpstat"), (std::vector<std::string>{"-d", "-e"}));
    EXPECT_EQ(tools.args("lpoptions"), (std::vector<std::string>{"-p", "Zebra", "-l"}));
}

TEST(ListPrinters, WithoutLpstatThereAreNoQueues) {
    printing::test::FakeTools tools;  // an empty folder: the bare name is looked up on the search path
    PrinterState state("/nonexistent/printers.json", "/nonexistent/print", {});
    state.cups_dir = tools.dir();
    state.serial_ports = std::make_shared<FixedPorts>(std::nullopt);
    const char* path = std::getenv("PATH");
    // Copied before setenv, since the pointer from getenv may no longer be valid once the variable
    // changes.
    std::string saved = path ? path : "";
    ::setenv("PATH", tools.dir().c_str(), 1);
    auto answer = list_printers(state);
    ::setenv("PATH", saved.c_str(), 1);
    // Roles without a printer are present as null and the lists as [], so a reader of the answer
    // finds the same keys in either case.
    EXPECT_EQ(answer.dump(),
              R"({"labels":null,"os":"macos","page":null,"serial":[],)"
              R"("settings":{"labels":null,"page":null,"ticket":null},"system":[],"ticket":null})");
}

}  // namespace tk::printing
