// The self-updater against a fake update host: the check, the download, the verification before anything
// is installed, and the replacement of the executable.
#include "updater/updater.hpp"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "support/fake_upstream.hpp"
#include "support/temp_dir.hpp"
#include "tools/sign/update_signing.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"
#include "updater/verify.hpp"
#include "updater/version.hpp"

namespace tk::updater {

namespace {

using namespace std::chrono_literals;

// The stream is a temporary that closes at the end of its statement, so the bytes are written
// before chmod runs. chmod sets the mode exactly, whereas a mode given at creation would be cut by
// the umask.
void write_executable(const std::filesystem::path& path, const std::string& bytes, mode_t mode = 0755) {
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
}

// Returns 0 when stat fails, because info starts zeroed; the mask removes the file type bits.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// An ELF header of the kind given (this machine's executable by default) followed by the payload.
std::string elf_program(const std::string& payload, std::uint16_t machine = EM_X86_64, std::uint16_t type = ET_EXEC) {
    // Fields not set below stay zero, so the result has a program's header but no entry point and
    // no program headers. Tests vary machine and type to get files that are ELF but not fit for
    // this machine.
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = type;
    header.e_machine = machine;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof header;
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + payload;
}

// directory_iterator gives no fixed order, so the names are sorted to be compared as a list or by
// index. Names that start with a dot are included, which is how leftover download files are
// noticed.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
}

class UpdaterTest : public ::testing::Test {
protected:
    // The body runs after all members are initialised, so it can use kOld and executable although
    // they are declared further down.
    UpdaterTest() : keys(tools::make_key_pair()) { write_executable(executable, kOld); }

    // Builds a new value on each call, so a test can change its copy, such as a limit or the
    // executable, without touching another's. The running version is 1.7.0, and the versions in
    // the test cases are chosen around it.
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

    // The default file name is the last segment of the URL that update_of() builds, and the
    // default platform is the one the updater expects. A signature made with the defaults
    // therefore passes both checks, and a test overrides one argument to break one of them.
    std::string signed_for(const std::string& data, const std::string& version, const std::string& file = "tandeko",
                           const std::string& platform = "linux-x86_64") {
        return tools::sign_package(keys.secret_key_file, data,
                                   {.trusted_comment = tools::package_trusted_comment(file, version, platform)});
    }

    Update update_of(const std::string& version, const std::string& signature) {
        return Update{.version = version, .url = upstream.base() + "/descargas/desktop/tandeko", .signature = signature};
    }

    // The bytes in a download's file beside the executable, as download() leaves them.
    PackageFile package_of(const std::string& bytes) {
        // EXPECT is used because ASSERT contains a plain return, which does not compile in a
        // function that returns a value. The file is moved out, so the caller takes it over and
        // passes it on to install().
        auto file = PackageFile::create(executable);
        EXPECT_TRUE(file && file->append(bytes));
        return std::move(*file);
    }

    // Both builds carry an ELF header because install() refuses anything else. They differ in text
    // and length, so reading the executable back tells which one is in place.
    const std::string kOld = elf_program("old build 1.7.0\n");
    const std::string kNew = elf_program("new build 1.8.0 with more bytes\n");
    test::FakeUpstream upstream;
    test::TempDir dir;
    std::filesystem::path executable = dir.path() / "tandeko";
    tools::KeyPair keys;
};

TEST_F(UpdaterTest, AValidPackageReplacesTheExecutableKeepingItsMode) {
    ::chmod(executable.c_str(), 0750);
    Updater updater(settings());
    ASSERT_TRUE(updater.install(update_of("1.8.0", signed_for(kNew, "1.8.0")), package_of(kNew)));
    EXPECT_EQ(test::read_file(executable), kNew);
    // The test sets 0750, which differs from the 0755 of the fixture, so a replacement created
    // with a default mode would be noticed.
    EXPECT_EQ(mode_of(executable), 0750u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tandeko"});  // no file of the install is left
}

TEST_F(UpdaterTest, RefusedPackagesLeaveTheExecutableAsItWas) {
    auto other_keys = tools::make_key_pair();
    std::string good = signed_for(kNew, "1.8.0");
    std::string tampered_comment = good;
    // The 13 characters of "version:1.8.0" give way to as many others, so the signature file keeps
    // its form. The signature of the package still matches; only the one that covers the trusted
    // comment does not.
    tampered_comment.replace(tampered_comment.find("version:1.8.0"), 13, "version:1.9.0");
    std::string tampered_package = kNew;
    // Byte 3 is the F of the ELF magic, so this package is no longer an ELF file either. The case
    // expects the signature error, which shows that the signature is checked before the program's
    // header.
    tampered_package[3] ^= 1;
    // The versions that are not newer are signed for exactly the version announced, so their age
    // is the only reason to refuse them. The cut header keeps 20 bytes, enough for the
    // identification, type and machine, so only its length is wrong.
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
        // Validly signed for this version, but not this platform's executable.
        {"another platform's package", "1.8.0", signed_for(kNew, "1.8.0", "tandeko", "macos-aarch64"), kNew,
         "the update signature is for the platform macos-aarch64, not linux-x86_64"},
        {"another file", "1.8.0", signed_for(kNew, "1.8.0", "tandeko-1.8.0.tar.gz"), kNew,
         "the update signature is for the file tandeko-1.8.0.tar.gz, not the package at " + upstream.base() +
             "/descargas/desktop/tandeko"},
        {"a signature of the earlier form, without platform", "1.8.0",
         tools::sign_package(keys.secret_key_file, kNew, {.trusted_comment = "timestamp:1\tfile:tandeko\tversion:1.8.0"}),
         kNew, "the update signature names no platform"},
        {"no ELF file", "1.8.0", signed_for("#!/bin/sh\nexit 0\n", "1.8.0"), "#!/bin/sh\nexit 0\n",
         "the update package is not a program for this machine: it is no ELF file"},
        {"an ELF executable of another machine", "1.8.0", signed_for(elf_program("arm", EM_AARCH64), "1.8.0"),
         elf_program("arm", EM_AARCH64), "the update package is not a program for this machine: it is built for the machine 183"},
        {"an ELF object file", "1.8.0", signed_for(elf_program("obj", EM_X86_64, ET_REL), "1.8.0"),
         elf_program("obj", EM_X86_64, ET_REL), "the update package is not a program for this machine: it is no executable"},
        {"a cut ELF header", "1.8.0", signed_for(kNew.substr(0, 20), "1.8.0"), kNew.substr(0, 20),
         "the update package is not a program for this machine: its ELF header is cut short"},
    };
    // One Updater and one folder serve all cases, so a refusal must leave nothing behind that
    // changes the outcome of the next.
    Updater updater(settings());
    for (const auto& c : cases) {
        // package_of() puts a new file beside the executable for each case and install() takes it
        // over. The folder listing below therefore checks that a refused package is deleted as
        // well.
        auto result = updater.install(update_of(c.version, c.signature), package_of(c.package));
        // ASSERT and not EXPECT, since error() may only be read from a failed result.
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_EQ(test::read_file(executable), kOld) << c.name;
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tandeko"}) << c.name;
    }
}

TEST_F(UpdaterTest, AFolderThatCannotBeWrittenFailsTheCheckBeforeAnythingIsFetched) {
    upstream.route("GET", "/descargas/desktop/latest.json",
                   test::FakeReply{200, {}, tools::manifest_json("1.8.0", upstream.base() + "/descargas/desktop/tandeko",
                                                                 signed_for(kNew, "1.8.0"))});
    auto in_proc = settings();
    in_proc.executable = "/proc/self/status";  // a folder nobody writes, root included
    auto result = Updater(in_proc).check();
    ASSERT_FALSE(result);
    // Only the start is compared, as the system's reason for /proc is not fixed here.
    EXPECT_TRUE(result.error().starts_with("the program's folder /proc/self cannot be written: ")) << result.error();
    // The route above would have answered with a newer version, so a count of zero means that
    // check() gave up before its first request.
    EXPECT_EQ(upstream.received().size(), 0u);  // no manifest, no package

    if (::geteuid() == 0) return;  // root writes into any folder; the /proc case above stands for it
    ::chmod(dir.path().c_str(), 0555);
    // The folder is read-only just for this call. Its mode is restored before the first ASSERT,
    // which could return early and leave a folder whose files cannot be deleted.
    result = Updater(settings()).check();
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the program's folder " + dir.path().string() + " cannot be written: Permission denied");
    EXPECT_EQ(upstream.received().size(), 0u);
    EXPECT_EQ(test::read_file(executable), kOld);
}

TEST_F(UpdaterTest, CheckReadsTheManifestAndOffersOnlyANewerVersion) {
    // Each manifest is signed for the version it announces, so the comparison with 1.7.0 decides
    // whether it is offered.
    auto manifest = [&](const std::string& version) {
        return tools::manifest_json(version, upstream.base() + "/descargas/desktop/tandeko", signed_for(kNew, version));
    };
    // A case has one of three outcomes: an error text when the check fails, a version when an
    // update is offered, and neither when the check succeeds with nothing to offer, as for 1.7.0
    // or a 204 answer.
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
        // Registering the same path again replaces the reply, so each case sees its own manifest.
        upstream.route("GET", "/descargas/desktop/latest.json", test::FakeReply{c.status, {}, c.body});
        auto result = updater.check();
        if (!c.error.empty()) {
            ASSERT_FALSE(result) << c.body;
            EXPECT_EQ(result.error(), c.error);
            continue;
        }
        ASSERT_TRUE(result) << result.error();
        // The result has two layers: the outer one tells whether the check worked, the inner one
        // whether there is an update. The inner one is compared before it is read below.
        ASSERT_EQ(result->has_value(), c.found.has_value()) << c.body;
        if (c.found) {
            EXPECT_EQ((*result)->version, *c.found);
            EXPECT_EQ((*result)->url, upstream.base() + "/descargas/desktop/tandeko");
        }
    }
    auto requests = upstream.received();
    ASSERT_FALSE(requests.empty());
    // The header names the running version from the settings, not the one offered. The last
    // request belongs to the case with status 500, so it is sent whatever the answer turns out to
    // be.
    EXPECT_EQ(requests.back().headers.get("User-Agent"), "TandekoDesktop/1.7.0");
}

TEST_F(UpdaterTest, AnUnreachableManifestFailsTheCheck) {
    upstream.set_refusing(true);
    auto result = Updater(settings()).check();
    ASSERT_FALSE(result);
    // What follows the prefix is the reason from the transport, which is left open.
    EXPECT_TRUE(result.error().starts_with("the update manifest cannot be fetched: ")) << result.error();
}

TEST_F(UpdaterTest, DownloadStreamsIntoAFileBesideTheExecutableReportingEveryChunk) {
    // Large enough to arrive in several chunks, which the test requires further down; a package in
    // a single chunk would not show streaming.
    std::string package = elf_program(std::string(200000, 'x'));
    upstream.route("GET", "/descargas/desktop/tandeko", test::FakeReply{200, {}, package});
    std::size_t received = 0, chunks = 0;
    std::optional<std::uint64_t> total;
    std::uintmax_t on_disk = 0;
    bool finished = false;
    auto file = Updater(settings()).download(
        update_of("1.8.0", signed_for(package, "1.8.0")), 60s,
        [&](std::size_t length, std::optional<std::uint64_t> announced) {
            EXPECT_FALSE(finished);
            // The chunk is counted before the file size is read, so the comparison holds only if
            // download() has written the chunk out before it reports it. A chunk reported first,
            // or still held in a buffer, would leave the file shorter than received.
            received += length;
            ++chunks;
            total = announced;
            // Each chunk is in the file beside the executable already, not held in memory.
            for (const auto& name : names_in(dir.path()))
                if (name.starts_with(".tandeko.update-")) on_disk = std::filesystem::file_size(dir.path() / name);
            EXPECT_EQ(on_disk, received);
        },
        [&] { finished = true; });
    ASSERT_TRUE(file) << file.error();
    // A file in the executable's folder is on the same file system, which a rename over the
    // executable would need.
    EXPECT_EQ(file->path().parent_path(), dir.path());
    EXPECT_EQ(test::read_file(file->path()), package);
    EXPECT_EQ(received, package.size());
    EXPECT_GT(chunks, 1u);
    // The total is the announced length of the whole package, not of the chunk.
    EXPECT_EQ(total, package.size());
    EXPECT_TRUE(finished);

    // The file from download() is moved into install(), which takes it over; afterwards the folder
    // holds only the executable.
    ASSERT_TRUE(Updater(settings()).install(update_of("1.8.0", signed_for(package, "1.8.0")), std::move(*file)));
    EXPECT_EQ(test::read_file(executable), package);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tandeko"});
}

TEST_F(UpdaterTest, ASignatureRefusedWithoutThePackageIsNeverDownloaded) {
    auto other_keys = tools::make_key_pair();
    std::string good = signed_for(kNew, "1.8.0");
    std::string tampered_comment = good;
    tampered_comment.replace(tampered_comment.find("version:1.8.0"), 13, "version:1.9.0");
    // The package could be fetched, so the count of zero at the end comes from the refusal and not
    // from a missing route.
    upstream.route("GET", "/descargas/desktop/tandeko", test::FakeReply{200, {}, kNew});
    // These refusals need only the signature file, the announced version and the platform. A
    // package that does not match its signature is absent, as that takes the bytes.
    struct Case {
        std::string version, signature, error;
    } cases[] = {
        {"1.8.0",
         tools::sign_package(other_keys.secret_key_file, kNew,
                             {.trusted_comment = tools::package_trusted_comment("tandeko", "1.8.0")}),
         "the update is signed with another key"},
        {"1.8.0", tampered_comment, "the trusted comment of the update signature does not match"},
        {"1.8.0", signed_for(kNew, "1.8.1"), "the update signature is for version 1.8.1, not 1.8.0"},
        {"1.8.0", signed_for(kNew, "1.8.0", "tandeko", "linux-aarch64"),
         "the update signature is for the platform linux-aarch64, not linux-x86_64"},
        {"1.6.0", signed_for(kNew, "1.6.0"), "the update's version 1.6.0 is not newer than the running one"},
    };
    Updater updater(settings());
    for (const auto& c : cases) {
        auto file = updater.download(update_of(c.version, c.signature), 60s, {}, {});
        ASSERT_FALSE(file) << c.error;
        EXPECT_EQ(file.error(), c.error);
    }
    EXPECT_EQ(upstream.count("/descargas/desktop/tandeko"), 0u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tandeko"});
}

TEST_F(UpdaterTest, AManifestOrPackageLongerThanItsLimitIsRefused) {
    auto limited = settings();
    limited.max_manifest_bytes = 4096;
    limited.max_package_bytes = 100000;
    Updater updater(limited);
    // Announces far more than the body holds: "{}" is sent with a length of 1073741824. The body
    // itself is within the limit, so the refusal must come from the header.
    auto announcing = [](std::string body, std::string length) {
        test::FakeReply reply{200, {}, std::move(body)};
        reply.headers.add("Content-Length", std::move(length));
        return reply;
    };
    // Sends no length, so the limit can only be applied by counting the bytes as they arrive.
    auto unannounced = [](std::string body) {
        test::FakeReply reply{200, {}, std::move(body)};
        reply.action = test::FakeReply::Action::no_length;
        return reply;
    };
    // The 5000 characters of the last argument alone take the manifest past the limit of 4096
    // bytes.
    std::string manifest = tools::manifest_json("1.8.0", upstream.base() + "/descargas/desktop/tandeko",
                                                signed_for(kNew, "1.8.0"), std::string(5000, 'n'));
    for (const auto& reply : {announcing("{}", "1073741824"), unannounced(manifest)}) {
        upstream.route("GET", "/descargas/desktop/latest.json", reply);
        auto result = updater.check();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "the update manifest is larger than 4096 bytes");
    }

    std::string big = elf_program(std::string(300000, 'x'));
    for (const auto& reply : {announcing(big.substr(0, 1000), "1073741824"), unannounced(big)}) {
        upstream.route("GET", "/descargas/desktop/tandeko", reply);
        std::uint64_t received = 0;
        auto file = updater.download(update_of("1.8.0", signed_for(big, "1.8.0")), 60s,
                                     [&](std::size_t length, std::optional<std::uint64_t>) { received += length; }, {});
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error(), "the update package is larger than 100000 bytes");
        // The callback never gets past the limit: a chunk that would cross 100000 bytes is refused
        // before it is reported.
        EXPECT_LE(received, 100000u);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tandeko"});  // the partial file is gone
    }
}

TEST_F(UpdaterTest, ADownloadEndsAtItsTimeLimitAndAtItsConnectTimeout) {
    test::FakeReply slow{200, {}, elf_program(std::string(1000, 'x'))};
    slow.trickle = 20ms;  // 50 bytes a second: 20 s for the whole, never stalled
    upstream.route("GET", "/descargas/desktop/tandeko", slow);
    auto quick = settings();
    quick.connect_timeout = 300ms;
    Updater updater(quick);
    auto started = std::chrono::steady_clock::now();
    // The limit of 1 s for the whole download is this argument, while the 10 s without data in the
    // message are the timeout from settings(). The body trickles steadily, so only the first can
    // end it.
    auto file = updater.download(update_of("1.8.0", signed_for(slow.body, "1.8.0")), 1s, {}, {});
    // The whole body would take over 20 s, so ending within 6 s proves the limit and still leaves
    // room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), "the update download took too long (more than 1 s in all, or 10 s without data)");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tandeko"});

    // A host that takes the connection and never shakes hands.
    test::SilentHost host;
    auto silent = update_of("1.8.0", signed_for(kNew, "1.8.0"));
    // The path keeps its last segment, tandeko, so the signature still fits the file name and the
    // download gets as far as connecting.
    silent.url = host.base() + "/descargas/desktop/tandeko";
    started = std::chrono::steady_clock::now();
    file = updater.download(silent, 60s, {}, {});
    // The other limits are 60 s and 10 s, both above this bound, so it is the connect timeout of
    // 300 ms that ends the attempt.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().starts_with("the update cannot be downloaded: ")) << file.error();
}

TEST_F(UpdaterTest, ADownloadThatIsRefusedOrBreaksOffFails) {
    Updater updater(settings());
    auto update = update_of("1.8.0", signed_for(kNew, "1.8.0"));
    upstream.route("GET", "/descargas/desktop/tandeko", test::FakeReply{404, {}, "gone"});
    bool finished = false;
    auto file = updater.download(update, 60s, {}, [&] { finished = true; });
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), "the update download answered with status 404");

    // The body is not the signed package, yet the expected error is the broken transfer:
    // download() reports that before the bytes are held against the signature.
    test::FakeReply cut{200, {}, std::string(100000, 'x')};
    cut.action = test::FakeReply::Action::cut_body;
    upstream.route("GET", "/descargas/desktop/tandeko", cut);
    file = updater.download(update, 60s, {}, [&] { finished = true; });
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), "the update download broke off");
    // The flag is shared by both downloads, so neither the 404 nor the cut body may call the
    // finished callback.
    EXPECT_FALSE(finished);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tandeko"});
}

TEST_F(UpdaterTest, AChunkReportThatThrowsFailsTheDownloadInsteadOfEndingTheProgram) {
    upstream.route("GET", "/descargas/desktop/tandeko", test::FakeReply{200, {}, kNew});
    auto file = Updater(settings()).download(
        update_of("1.8.0", signed_for(kNew, "1.8.0")), 60s,
        [](std::size_t, std::optional<std::uint64_t>) { throw std::bad_alloc(); }, {});
    ASSERT_FALSE(file);
    // The exception is turned into an ordinary failed result, with the text of its what() at the
    // end.
    EXPECT_EQ(file.error(), "the update download failed: std::bad_alloc");
}

TEST_F(UpdaterTest, FilesThatEarlierInstallsLeftBehindGoAtTheNextDownload) {
    // Both names start with the prefix that downloads use, and the prefix decides what is removed.
    // The second suffix does not look like the first, so cleaning up must not depend on the
    // suffix's form.
    for (const char* name : {".tandeko.update-0a1b2c3d4e5f", ".tandeko.update-killed"})
        std::ofstream(dir.path() / name) << "half a package";
    std::ofstream(dir.path() / ".tandeko.settings") << "not ours to remove";
    std::string package = kNew;
    upstream.route("GET", "/descargas/desktop/tandeko", test::FakeReply{200, {}, package});
    // Both callbacks are empty here and the download still succeeds, so they are optional.
    auto file = Updater(settings()).download(update_of("1.8.0", signed_for(package, "1.8.0")), 60s, {}, {});
    ASSERT_TRUE(file) << file.error();
    auto names = names_in(dir.path());
    // file is still alive, so its own download counts among the three. The sorted order is fixed:
    // ".tandeko.s" comes before ".tandeko.u", and the dot before the t of tandeko.
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], ".tandeko.settings");
    EXPECT_TRUE(names[1].starts_with(".tandeko.update-") && names[1] != ".tandeko.update-0a1b2c3d4e5f" &&
                names[1] != ".tandeko.update-killed") << names[1];  // the download's own file
    EXPECT_EQ(names[2], "tandeko");
}

TEST_F(UpdaterTest, TheReplacedExecutableCanBePutBack) {
    ::chmod(executable.c_str(), 0750);
    Updater updater(settings());
    // Without an install there is nothing to restore, and the call reports that by returning
    // false.
    EXPECT_FALSE(updater.put_back_previous());  // nothing installed yet
    ASSERT_TRUE(updater.install(update_of("1.8.0", signed_for(kNew, "1.8.0")), package_of(kNew)));
    // Without this check the test would also pass if install() had never replaced the old build.
    ASSERT_EQ(test::read_file(executable), kNew);
    // The first test finds no second file in the folder after an install, so the old build is not
    // kept there under a name of its own. The same Updater that installed is used to bring it
    // back.
    ASSERT_TRUE(updater.put_back_previous());
    EXPECT_EQ(test::read_file(executable), kOld);
    EXPECT_EQ(mode_of(executable), 0750u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tandeko"});
}

TEST(Versions, PrecedenceOfSemanticVersions) {
    // Each version ranks below the next.
    const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.2.0", "1.10.0", "2.0.0"};
    // Only neighbours are compared, in both directions, and the bound i + 1 keeps the second index
    // inside the array. Numbers must rank as numbers: beta.2 is below beta.11 and 1.2.0 below
    // 1.10.0, although as text both would be the other way round.
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        auto a = *parse_version(ordered[i]), b = *parse_version(ordered[i + 1]);
        EXPECT_LT(compare_versions(a, b), 0) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_GT(compare_versions(b, a), 0) << ordered[i + 1] << " > " << ordered[i];
    }
    // Build metadata after the plus sign does not count for precedence, so a rebuild of 1.7.0 is
    // not offered as newer.
    EXPECT_EQ(compare_versions(*parse_version("1.7.0+build.5"), *parse_version("1.7.0")), 0);
    EXPECT_FALSE(parse_version("1.7"));
    // A number with a leading zero is refused, as is a version with fewer than three numbers.
    EXPECT_FALSE(parse_version("01.7.0"));
}

TEST(TrustedComment, NamesAVersionInOneField) {
    EXPECT_EQ(trusted_comment_version("timestamp:1\tfile:x\tversion:1.8.0"), "1.8.0");
    // A space ends a field just as a tab does.
    EXPECT_EQ(trusted_comment_version("version:1.8.0 file:x"), "1.8.0");
    // The name has to stand at the start of a field. Here version:1.8.0 is part of the value of
    // file, so a file name cannot pass itself off as the version.
    EXPECT_EQ(trusted_comment_version("timestamp:1\tfile:version:1.8.0"), std::nullopt);
    EXPECT_EQ(trusted_comment_version("version:"), std::nullopt);
    // Two versions make the comment ambiguous, so neither is taken. An empty value, as in the line
    // above, counts as no version.
    EXPECT_EQ(trusted_comment_version("version:1.8.0\tversion:1.9.0"), std::nullopt);

    // The form the signing tool writes: minisign's start, then platform and version, each read back; a
    // reader that only looks for the version finds it.
    auto comment = tools::package_trusted_comment("tandeko-1.8.0", "1.8.0");
    // The value of the timestamp is not fixed, so the start and the remaining fields are checked
    // separately.
    EXPECT_TRUE(comment.starts_with("timestamp:")) << comment;
    EXPECT_NE(comment.find("\tfile:tandeko-1.8.0\tplatform:linux-x86_64\tversion:1.8.0"), std::string::npos) << comment;
    EXPECT_EQ(trusted_comment_field(comment, "file"), "tandeko-1.8.0");
    EXPECT_EQ(trusted_comment_field(comment, "platform"), "linux-x86_64");
    EXPECT_EQ(trusted_comment_version(comment), "1.8.0");
}

TEST(PackageFileName, IsTheLastSegmentOfTheUrlDecoded) {
    EXPECT_EQ(package_file_name("https://h/descargas/desktop/tandeko-1.8.0"), "tandeko-1.8.0");
    // The query and the fragment are dropped and %2B is decoded to a plus sign, so the name can be
    // compared with the one in the signature.
    EXPECT_EQ(package_file_name("https://h/d/tandeko%2B1.8.0?x=1#f"), "tandeko+1.8.0");
    // A URL that ends in a slash has an empty last segment, which counts as no name.
    EXPECT_EQ(package_file_name("https://h/d/"), std::nullopt);
    EXPECT_EQ(package_file_name("not a url"), std::nullopt);
}

}  // namespace

}  // namespace tk::updater
