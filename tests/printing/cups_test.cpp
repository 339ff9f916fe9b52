// Against the private CUPS scheduler that scripts/with-test-services starts: its queue "tk-file" is the
// default destination, and "tk-labels" has the page size w162h90 (57 x 32 mm) as its default.
#include <gtest/gtest.h>

#include <cstdlib>

#include "printing/discovery.hpp"
#include "printing/status.hpp"
#include "support/temp_dir.hpp"

namespace tk::printing {

namespace {

class NoPorts : public SerialPortSource {
public:
    std::optional<std::vector<SerialPort>> enumerate() const override { return std::vector<SerialPort>{}; }
};

// The CUPS tools also read the user's own choices (~/.cups/lpoptions can name another default): the
// tools run here with a home folder of their own.
class CupsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("CUPS_SERVER"), nullptr) << "run under scripts/with-test-services (make test)";
        if (const char* home = std::getenv("HOME")) saved_home_ = home;
        ::setenv("HOME", home_.path().c_str(), 1);
    }
    void TearDown() override {
        if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
        else ::unsetenv("HOME");
    }

private:
    tk::test::TempDir home_;
    std::optional<std::string> saved_home_;
};

}  // namespace

TEST_F(CupsTest, TheQueuesAppearWithTheDefaultMarked) {
    PrinterState state("/nonexistent/printers.json", "/nonexistent/print", {});
    state.serial_ports = std::make_shared<NoPorts>();
    auto answer = list_printers(state);
    ASSERT_TRUE(answer["system"].is_array());
    EXPECT_EQ(answer["system"], nlohmann::json::parse(R"([{"default":true,"name":"tk-file"},)"
                                                      R"({"default":false,"name":"tk-labels"}])"));
}

TEST_F(CupsTest, TheLabelSizeIsTheQueuesDefaultPageSize) {
    EXPECT_EQ(read_label_size("tk-labels"), (LabelSize{57.14999999999999, 31.749999999999996}));
    EXPECT_EQ(read_label_size("tk-file"), std::nullopt);  // a raw queue has no page sizes
    EXPECT_EQ(read_label_size("no-such-queue"), std::nullopt);
    // Each name is one argument: an option-like name is a queue that does not exist, not an option.
    EXPECT_EQ(read_label_size("-l"), std::nullopt);

    PrinterState state("/nonexistent/printers.json", "/nonexistent/print",
                       Settings{.labels = Labels{"tk-labels", false}});
    EXPECT_EQ(printer_status(state)["labels"].dump(),
              R"({"flip":false,"height_mm":31.749999999999996,"label":"tk-labels","width_mm":57.14999999999999})");
}

}  // namespace tk::printing
