// tandeko-sign as a publisher runs it: the secret key is never readable by others, and no signature or
// manifest is written that a client would refuse.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "support/temp_dir.hpp"
#include "tools/sign/update_signing.hpp"
#include "updater/manifest.hpp"

namespace {

using tk::test::read_file;

// A status of -1 means that there is no exit code: the pipe could not be made, or the child was
// ended by a signal.
struct SignerRun {
    int status = -1;
    std::string errors;  // standard error
};

// Runs tandeko-sign with the arguments; umask and file-size limit as given.
SignerRun signer(const std::vector<std::string>& args, mode_t mask = 022, rlim_t file_size = RLIM_INFINITY) {
    int pipe_fds[2];
    // O_CLOEXEC closes both pipe ends in the child at execv. The copy that dup2 puts on descriptor
    // 2 does not inherit the flag, so standard error stays connected to the pipe.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe_fds[1], 2);
        ::umask(mask);
        // The limit counts for regular files and not for the pipe, so a run whose writes fail can
        // still report its error.
        rlimit limit{file_size, file_size};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
        // The pointers borrow from args, which lives until execv has replaced the process. execv
        // takes char* without const, hence the casts, and needs the closing null pointer.
        std::vector<char*> argv{const_cast<char*>(TK_SIGNER)};
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(TK_SIGNER, argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    SignerRun run;
    char buffer[4096];
    // Reading to the end comes before waitpid: a child that writes more than the pipe holds would
    // otherwise block while the parent waits for it. The parent's write end has to be closed by
    // now, or read would never return 0.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) run.errors.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A failed execv shows up as 127, from the _exit in the child.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. If stat
// fails, the zeroed struct gives 0, which matches none of the expected modes.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(SigningTool, TheSecretKeyIsMadeReadableByItsOwnerOnlyAndKept) {
    tk::test::TempDir dir;
    auto keys = dir.path() / "keys";
    ASSERT_EQ(signer({"keygen", keys.string()}, 0).status, 0);  // even with a umask that leaves everything open
    EXPECT_EQ(mode_of(keys / "update.key"), 0600u);
    auto secret = read_file(keys / "update.key");
    // With an empty secret the comparison after the second keygen would prove nothing.
    ASSERT_FALSE(secret.empty());
    ASSERT_EQ(signer({"keygen", keys.string()}).status, 0);
    EXPECT_EQ(read_file(keys / "update.key"), secret);  // an existing key is kept

    // A key that cannot be written whole is not left behind, half written and open to all.
    auto failing = dir.path() / "failing";
    // Sixteen bytes are too few for the key file, so its write comes up short or fails. SIGXFSZ is
    // ignored, so the tool lives on to clean up and exit with 1.
    auto run = signer({"keygen", failing.string()}, 0, 16);
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_FALSE(std::filesystem::exists(failing / "update.key"));
}

class SigningToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so no test goes on without
        // keys.
        ASSERT_EQ(signer({"keygen", keys.string()}).status, 0);
        // The literal is split because E is a hex digit: in one piece, \x7fE would be read as a
        // single escape.
        std::ofstream(package, std::ios::binary) << "\x7f" "ELF the new build";
    }
    SignerRun sign(const std::string& version, const std::string& platform = "") {
        std::vector<std::string> args{"sign", (keys / "update.key").string(), package.string(), version};
        if (!platform.empty()) args.push_back(platform);
        return signer(args);
    }
    // Takes the public key only. The signature is no argument either; the tests change the
    // .minisig file beside the package to change the outcome.
    SignerRun manifest(const std::string& version, const std::string& url) {
        return signer({"manifest", (keys / "update.pub").string(), version, url, package.string(), out.string()});
    }

    // Members are initialised in the order of declaration, so dir must stay ahead of the three
    // paths built from it.
    tk::test::TempDir dir;
    std::filesystem::path keys = dir.path() / "keys";
    std::filesystem::path package = dir.path() / "tandeko-1.8.0";
    std::filesystem::path out = dir.path() / "latest.json";
    // The last segment equals the package's file name, which the signature names; a URL ending in
    // another name is refused.
    const std::string url = "https://updates.example/descargas/desktop/tandeko-1.8.0";
};

TEST_F(SigningToolTest, AVersionThatIsNotASemanticVersionIsNotSigned) {
    // Put into the signed comment unchecked, the second value would add a line with a version
    // field of its own.
    for (const char* version : {"1.8.0\n", "1.8.0\nversion:9.9.9", "v1.8", "1.8.0 beta"}) {
        auto run = sign(version);
        EXPECT_EQ(run.status, 1) << version;
        EXPECT_NE(run.errors.find("is not a semantic version"), std::string::npos) << run.errors;
        EXPECT_FALSE(std::filesystem::exists(package.string() + ".minisig")) << version;
    }
}

TEST_F(SigningToolTest, AManifestIsWrittenOnlyWhenEveryClientWouldTakeIt) {
    ASSERT_EQ(sign("1.8.0").status, 0);
    auto signature = read_file(package.string() + ".minisig");
    // Signed without a platform argument, the comment names linux-x86_64.
    EXPECT_NE(signature.find("\tfile:tandeko-1.8.0\tplatform:linux-x86_64\tversion:1.8.0\n"), std::string::npos)
        << signature;

    auto good = manifest("1.8.0", url);
    ASSERT_EQ(good.status, 0) << good.errors;
    auto parsed = tk::updater::parse_manifest(read_file(out));
    ASSERT_TRUE(parsed && parsed->update);
    EXPECT_EQ(parsed->update->url, url);
    EXPECT_EQ(parsed->update->signature, signature);
    // Removed so that a file found at this path later can only come from a run that should have
    // refused.
    std::filesystem::remove(out);

    struct Case {
        const char* name;
        std::string version, url, error;
    } cases[] = {
        {"http URL", "1.8.0", "http://updates.example/descargas/desktop/tandeko-1.8.0", "is not an https URL"},
        {"another version than the signature's", "1.8.1", url, "the update signature is for version 1.8.0, not 1.8.1"},
        {"a version with a line feed", "1.8.0\n", url, "is not a semantic version"},
        {"a URL of another file", "1.8.0", "https://updates.example/descargas/desktop/tandeko-1.8.0.dmg",
         "the update signature is for the file tandeko-1.8.0"},
    };
    // The package and its signature for 1.8.0 stay as they are through the loop, so only the
    // version or URL argument can make a case fail.
    for (const auto& c : cases) {
        auto run = manifest(c.version, c.url);
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_NE(run.errors.find(c.error), std::string::npos) << c.name << ": " << run.errors;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
    }

    // The package changed after signing, and a signature that is none.
    std::ofstream(package, std::ios::binary | std::ios::app) << "!";
    // The arguments are those of the good run; the one appended byte is all that differs.
    auto tampered = manifest("1.8.0", url);
    EXPECT_EQ(tampered.status, 1);
    EXPECT_NE(tampered.errors.find("the update signature does not match the package"), std::string::npos) << tampered.errors;
    std::ofstream(package.string() + ".minisig") << "untrusted comment: x\nnot a signature\n";
    auto none = manifest("1.8.0", url);
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.errors.find("is not a minisign signature"), std::string::npos) << none.errors;
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(SigningToolTest, AManifestForAnotherPlatformNeedsASignatureForIt) {
    ASSERT_EQ(sign("1.8.0", "linux-aarch64").status, 0);
    auto run = manifest("1.8.0", url);  // this build's platform
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("the update signature is for the platform linux-aarch64, not linux-x86_64"), std::string::npos)
        << run.errors;
    // The same signature is accepted once the platform is given as the last argument, so the
    // refusal above came from the platform alone.
    EXPECT_EQ(signer({"manifest", (keys / "update.pub").string(), "1.8.0", url, package.string(), out.string(),
                      "linux-aarch64"}).status, 0);
}

}  // namespace
