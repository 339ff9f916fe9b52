// Jobs through the real "lp" to the private CUPS scheduler that scripts/with-test-services starts: its raw
// queue "tk-file" appends every job it takes, unchanged, to the file $TK_TEST_CUPS_OUTPUT.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "printing/page_jobs.hpp"
#include "printing/send_job.hpp"
#include "support/temp_dir.hpp"

namespace tk::printing {

namespace {

class CupsJobs : public ::testing::Test {
protected:
    void SetUp() override {
        const char* server = std::getenv("CUPS_SERVER");
        const char* output = std::getenv("TK_TEST_CUPS_OUTPUT");
        ASSERT_TRUE(server && output) << "run under scripts/with-test-services (make test)";
        output_ = output;
    }

    // Whether the queue has appended these bytes, whole, to its file (the scheduler prints in the
    // background, and other tests' jobs may land before or after them; bounded wait).
    bool printed(const std::string& bytes) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            if (test::read_file(output_).find(bytes) != std::string::npos) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    std::filesystem::path output_;
};

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 29 + i / 509) % 256);
    return bytes;
}

}  // namespace

TEST_F(CupsJobs, RawQueueJobReachesThePrinterUnchanged) {
    // Every byte value, as an ESC/POS stream holds them.
    const std::string stream = std::string("\x1b\x40", 2) + pattern(100000) + "\x1d\x56\x42" + std::string(1, '\0');
    auto sent = run_send_job({stream, SystemTarget{"tk-file"}, false});
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_TRUE(printed(stream));
}

TEST_F(CupsJobs, PageJobReachesThePrinterAndLeavesNoFile) {
    test::TempDir dir;
    const std::string pdf = "%PDF-1.4\n" + pattern(20000) + "\n%%EOF\n";
    auto job = run_page_job({"tk-file", {{"pdf", pdf}}, dir.path() / "print", 215.9, 279.4, false, false});
    ASSERT_TRUE(job) << job.error();
    EXPECT_TRUE(printed(pdf));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "print"));
}

TEST_F(CupsJobs, UnknownQueueIsTheToolsRejection) {
    auto sent = run_send_job({"x", SystemTarget{"tk-no-such-queue"}, true});
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().starts_with("The printer tk-no-such-queue did not take the job: ")) << sent.error();
    EXPECT_NE(sent.error().find("does not exist"), std::string::npos) << sent.error();
}

}  // namespace tk::printing
