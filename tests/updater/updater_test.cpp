// The self-updater against a fake update host: the check, the download, the verification before anything
// is installed, and the replacement of the executable.
#include "updater/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "support/fake_upstream.hpp"
#include "support/temp_dir.hpp"
#include "tools/sign/update_signing.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"
#include "updater/version.hpp"

namespace tk::updater {

namespace {

// The stream is a temporary, so the bytes are flushed and the file closed before the mode is
// changed. The chmod sets the exact mode, which creating the file alone would leave to the umask.
void write_executable(const std::filesystem::path& path, const std::string& bytes, mode_t mode = 0755) {
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
}

// Keeps only the permission bits: a regular file with st_mode 0100750 gives 0750. The record
// starts zeroed, so a failed stat gives 0 and matches no mode a test expects.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Sorted because a directory is iterated in no fixed order. Tests compare the whole list, so a
// temporary or backup file left behind by an install shows up as an extra name.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
}

// Gives each test its own key pair, fake host and folder holding an executable with the old bytes.
// The helpers build settings, signatures and updates from these same members, so a test gets a
// refusal by changing one argument and leaving the rest valid.
class UpdaterTest : public ::testing::Test {
protected:
    // Members are initialized in the order of their declaration, so dir and executable are ready
    // when the body writes the old program.
    UpdaterTest() : keys(tools::make_key_pair()) { write_executable(executable, kOld); }

    // The running version is fixed at 1.7.0, the line against which the tests' versions count as
    // newer or not. The public key is the counterpart of keys, so only what signed_for signs, or a
    // direct call with the same secret key, can pass.
    UpdaterSettings settings() {
        return UpdaterSettings{
            .endpoint = upstream.base() + "/descargas/desktop/latest.json",
            .public_key = *parse_public_key(keys.public_key_config()),
            .timeout = std::chrono::seconds(10),
            .require_signed_version = true,
            .current_version = *parse_version("1.7.0"),
            .executable = executable,
            .client = [client = test::test_client()] { return client; },
        };
    }

    // Signs the data and names the version in the trusted comment. The version is free to differ
    // from the one the update announces, which is how the mismatch cases are made.
    std::string signed_for(const std::string& data, const std::string& version) {
        return tools::sign_package(keys.secret_key_file, data,
                                   {.trusted_comment = tools::package_trusted_comment("tandeko", version)});
    }

    // Builds the update as a manifest would announce it, without comparing version and signature.
    // The download tests pass an empty signature, since the signature is left to install.
    Update update_of(const std::string& version, const std::string& signature) {
        return Update{.version = version, .url = upstream.base() + "/descargas/desktop/tandeko", .signature = signature};
    }

    static constexpr const char* kOld = "#!old build 1.7.0\n";
    // Longer than the old bytes and different from them, so a test can tell a full replacement
    // from an untouched or partly written file.
    static constexpr const char* kNew = "#!new build 1.8.0 with more bytes\n";
    test::FakeUpstream upstream;
    test::TempDir dir;
    // Its initializer reads dir, so it must stay declared after it.
    std::filesystem::path executable = dir.path() / "tandeko";
    tools::KeyPair keys;
};

TEST_F(UpdaterTest, AValidPackageReplacesTheExecutableKeepingItsMode) {
    ::chmod(executable.c_str(), 0750);
    // The mode was just set to 0750, unlike the 0755 the fixture writes, so an install that gave
    // the new file a fixed 0755 would not pass.
    Updater updater(settings());
    ASSERT_TRUE(updater.install(update_of("1.8.0", signed_for(kNew, "1.8.0")), kNew));
    EXPECT_EQ(test::read_file(executable), kNew);
    EXPECT_EQ(mode_of(executable), 0750u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tandeko"});  // no file of the install is left
}

// Each case spoils one thing and leaves the rest valid, so the expected text tells which check
// refused it. After each refusal the old bytes must still be there and the folder must hold
// nothing else.
TEST_F(UpdaterTest, RefusedPackagesLeaveTheExecutableAsItWas) {
    auto other_keys = tools::make_key_pair();
    std::string good = signed_for(kNew, "1.8.0");
    std::string tampered_comment = good;
    // Swaps in a text of the same 13 characters and leaves the signature bytes alone. The package
    // still matches its signature, so only the check of the trusted comment can fail. The signed
    // comment must contain "version:1.8.0", or replace throws.
    tampered_comment.replace(tampered_comment.find("version:1.8.0"), 13, "version:1.9.0");
    std::string tampered_package = kNew;
    // Flips the lowest bit of the fourth byte, turning "#!new" into "#!ndw". The length stays the
    // same, so a size comparison could not notice it.
    tampered_package[3] ^= 1;
    struct Case {
        const char* name;
        std::string version;  // announced by the manifest
        std::string signature;
        std::string package;
        std::string error;
    } cases[] = {
        {"wrong key id", "1.8.0",
         tools::sign_package(other_keys.secret_key_file, kNew,
                             {.trusted_comment = tools::package_trusted_comment("tandeko", "1.8.0")}),
         kNew, "the update is signed with another key"},
        {"tampered package", "1.8.0", good, tampered_package, "the update signature does not match the package"},
        {"tampered trusted comment", "1.8.0", tampered_comment, kNew,
         "the trusted comment of the update signature does not match"},
        {"no version in the trusted comment", "1.8.0",
         tools::sign_package(keys.secret_key_file, kNew, {.trusted_comment = "timestamp:1\tfile:tandeko"}), kNew,
         "the update signature names no version"},
        {"another version in the trusted comment", "1.8.0", signed_for(kNew, "1.8.1"), kNew,
         "the update signature is for version 1.8.1, not 1.8.0"},
        {"legacy signature of the unhashed file", "1.8.0",
         tools::sign_package(keys.secret_key_file, kNew,
                             {.trusted_comment = tools::package_trusted_comment("tandeko", "1.8.0"), .prehashed = false}),
         kNew, "the update signature is not of a prehashed file"},
        {"older version, signed for it", "1.6.9", signed_for(kNew, "1.6.9"), kNew,
         "the update's version 1.6.9 is not newer than the running one"},
        {"equal version, signed for it", "1.7.0", signed_for(kNew, "1.7.0"), kNew,
         "the update's version 1.7.0 is not newer than the running one"},
        {"pre-release of the running version", "1.7.0-rc.1", signed_for(kNew, "1.7.0-rc.1"), kNew,
         "the update's version 1.7.0-rc.1 is not newer than the running one"},
        {"not a signature", "1.8.0", "untrusted comment: x\nAAAA\n", kNew,
         "the update signature is not a minisign signature"},
    };
    // One updater serves all the cases, so a refusal must not change how the next package is
    // judged.
    Updater updater(settings());
    for (const auto& c : cases) {
        auto result = updater.install(update_of(c.version, c.signature), c.package);
        // Stops the test when a package is accepted, because error() below may only be read from a
        // failed result.
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_EQ(test::read_file(executable), kOld) << c.name;
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tandeko"}) << c.name;
    }
}

TEST_F(UpdaterTest, AFolderThatCannotBeWrittenFailsWithAClearText) {
    // No file can be created in /proc/self, not even by root, so this part holds for whoever runs
    // the tests. Only the start of the text is compared, which leaves the system's own reason
    // open.
    auto result = replace_executable("/proc/self/status", kNew);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("the program's folder /proc/self cannot be written: ")) << result.error();

    if (::geteuid() == 0) return;  // root writes into any folder; the /proc case above stands for it
    ::chmod(dir.path().c_str(), 0555);
    Updater updater(settings());
    // The package is newer and properly signed, so the folder's mode is the only thing that can
    // stop the install.
    result = updater.install(update_of("1.8.0", signed_for(kNew, "1.8.0")), kNew);
    ::chmod(dir.path().c_str(), 0755);
    // The folder is made writable again before the first assertion that can leave the test, so the
    // temporary folder can still be cleared away.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the program's folder " + dir.path().string() + " cannot be written: Permission denied");
    EXPECT_EQ(test::read_file(executable), kOld);
}

TEST_F(UpdaterTest, CheckReadsTheManifestAndOffersOnlyANewerVersion) {
    // Makes a complete manifest whose package is on the fake host and signed for the given
    // version, so that the version alone decides whether it is offered.
    auto manifest = [&](const std::string& version) {
        return tools::manifest_json(version, upstream.base() + "/descargas/desktop/tandeko", signed_for(kNew, version));
    };
    // An empty error means that the check succeeds, and found then tells an offer from nothing
    // newer. Against the running 1.7.0, version 1.7.1-beta.1 is offered, while 1.7.0-rc.2 ranks
    // below its own release and is not. A 204 answer also means no update, not a failure.
    struct Case {
        std::string body;
        int status;
        std::optional<std::string> found;  // the version found
        std::string error;                 // when the check fails
    } cases[] = {
        {manifest("1.8.0"), 200, "1.8.0", ""},
        {manifest("1.7.1-beta.1"), 200, "1.7.1-beta.1", ""},
        {manifest("1.7.0"), 200, std::nullopt, ""},
        {manifest("1.7.0-rc.2"), 200, std::nullopt, ""},
        {manifest("1.6.12"), 200, std::nullopt, ""},
        {"", 204, std::nullopt, ""},
        // An older manifest needs no package of this platform; a newer one does.
        {R"({"version":"1.0.0","platforms":{}})", 200, std::nullopt, ""},
        {R"({"version":"2.0.0","platforms":{}})", 200, std::nullopt, "the update manifest has no package for linux-x86_64"},
        {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"http://plain/x","signature":"s"}}})", 200,
         std::nullopt, "the update package is not on an HTTPS address"},
        {R"({"version":"v2","platforms":{}})", 200, std::nullopt, "the update manifest's version v2 is not a semantic version"},
        {"not json", 200, std::nullopt, "the update manifest is not JSON"},
        {manifest("1.8.0"), 500, std::nullopt, "the update manifest answered with status 500"},
    };
    Updater updater(settings());
    for (const auto& c : cases) {
        // Registers the same path again for each case; the test relies on the new reply taking the
        // place of the previous one.
        upstream.route("GET", "/descargas/desktop/latest.json", test::FakeReply{c.status, {}, c.body});
        auto result = updater.check();
        if (!c.error.empty()) {
            ASSERT_FALSE(result) << c.body;
            EXPECT_EQ(result.error(), c.error);
            // A failed check has no value, so the case must end before the result is dereferenced.
            continue;
        }
        ASSERT_TRUE(result) << result.error();
        // The result has two layers: the outer one tells whether the check worked, the inner one
        // whether it found an update. Both must hold before the version is read.
        ASSERT_EQ(result->has_value(), c.found.has_value()) << c.body;
        if (c.found) {
            EXPECT_EQ((*result)->version, *c.found);
            EXPECT_EQ((*result)->url, upstream.base() + "/descargas/desktop/tandeko");
        }
    }
    auto requests = upstream.received();
    ASSERT_FALSE(requests.empty());
    // The host sees the running version, 1.7.0 from the settings, not the version that was found.
    EXPECT_EQ(requests.back().headers.get("User-Agent"), "TandekoDesktop/1.7.0");
}

TEST_F(UpdaterTest, AnUnreachableManifestFailsTheCheck) {
    // The host refuses connections, so there is no status to report and the error must come from
    // the transport. Its exact reason is left open below.
    upstream.set_refusing(true);
    auto result = Updater(settings()).check();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("the update manifest cannot be fetched: ")) << result.error();
}

TEST_F(UpdaterTest, DownloadReportsEveryChunkWithTheAnnouncedLength) {
    // Large enough that the test can demand more than one chunk; a tiny body could arrive in a
    // single one.
    std::string package(200000, 'x');
    upstream.route("GET", "/descargas/desktop/tandeko", test::FakeReply{200, {}, package});
    std::size_t received = 0, chunks = 0;
    // Starts empty, so the comparison with the package's size fails if no chunk came or the last
    // one had no announced length.
    std::optional<std::uint64_t> total;
    bool finished = false;
    auto bytes = Updater(settings()).download(
        update_of("1.8.0", ""),
        [&](std::size_t length, std::optional<std::uint64_t> announced) {
            // Holds the order of the callbacks: once the end has been reported, no further chunk
            // may arrive.
            EXPECT_FALSE(finished);
            received += length;
            ++chunks;
            total = announced;
        },
        [&] { finished = true; });
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, package);
    // The callback gets the length of each chunk, not a running total, so the lengths must add up
    // to 200000.
    EXPECT_EQ(received, package.size());
    EXPECT_GT(chunks, 1u);
    EXPECT_EQ(total, package.size());
    EXPECT_TRUE(finished);
}

TEST_F(UpdaterTest, ADownloadThatIsRefusedOrBreaksOffFails) {
    Updater updater(settings());
    upstream.route("GET", "/descargas/desktop/tandeko", test::FakeReply{404, {}, "gone"});
    bool finished = false;
    // The chunk callback is left empty, so a caller that wants no progress need not supply one.
    auto bytes = updater.download(update_of("1.8.0", ""), {}, [&] { finished = true; });
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), "the update download answered with status 404");

    test::FakeReply cut{200, {}, std::string(100000, 'x')};
    // The status is 200 and part of the body may arrive, so a good status is not enough: a body
    // that breaks off must fail instead of being returned short.
    cut.action = test::FakeReply::Action::cut_body;
    upstream.route("GET", "/descargas/desktop/tandeko", cut);
    bytes = updater.download(update_of("1.8.0", ""), {}, [&] { finished = true; });
    ASSERT_FALSE(bytes);
    // The flag is shared by both downloads and not reset between them, so this covers the refused
    // one as well as the broken one.
    EXPECT_FALSE(finished);
}

TEST(Versions, PrecedenceOfSemanticVersions) {
    // Each version ranks below the next.
    const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.2.0", "1.10.0", "2.0.0"};
    // Compares each neighbouring pair in both directions. Numeric parts compare as numbers, so
    // beta.2 ranks below beta.11 and 1.2.0 below 1.10.0, where a comparison of text would turn
    // both round.
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        auto a = *parse_version(ordered[i]), b = *parse_version(ordered[i + 1]);
        EXPECT_LT(compare_versions(a, b), 0) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_GT(compare_versions(b, a), 0) << ordered[i + 1] << " > " << ordered[i];
    }
    // Build metadata does not count in the order, so 1.7.0+build.5 would not be newer than a
    // running 1.7.0.
    EXPECT_EQ(compare_versions(*parse_version("1.7.0+build.5"), *parse_version("1.7.0")), 0);
    // A version needs all three numbers, and none of them may have a leading zero.
    EXPECT_FALSE(parse_version("1.7"));
    EXPECT_FALSE(parse_version("01.7.0"));
}

// Tabs and spaces both separate fields, and a field counts only if it begins with "version:". In
// "file:version:1.8.0" the text is part of the file field, so there is no version. An empty value
// gives none, and neither do two version fields, as nothing tells which one holds.
TEST(TrustedComment, NamesAVersionInOneField) {
    EXPECT_EQ(trusted_comment_version("timestamp:1\tfile:x\tversion:1.8.0"), "1.8.0");
    EXPECT_EQ(trusted_comment_version("version:1.8.0 file:x"), "1.8.0");
    EXPECT_EQ(trusted_comment_version("timestamp:1\tfile:version:1.8.0"), std::nullopt);
    EXPECT_EQ(trusted_comment_version("version:"), std::nullopt);
    EXPECT_EQ(trusted_comment_version("version:1.8.0\tversion:1.9.0"), std::nullopt);
}

}  // namespace

}  // namespace tk::updater
