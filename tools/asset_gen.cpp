// Build-time generator of the program's embedded data.
//
//   asset_gen table --dir DIR --name NAME --out-cpp FILE --out-hpp FILE --gperf PROGRAM
//     Every file under DIR (hidden files included, no filter), keyed by "/" + its relative path, stored as one
//     Brotli stream (22-bit window) in read-only data, found through a gperf perfect hash; plus the sorted hash
//     sources of the ".js" and ".mjs" files. Defines `const tk::context::EmbeddedAssetTable& NAME()`.
//
//   asset_gen embed --namespace NS --out-cpp FILE NAME=PATH...
//     Each file uncompressed, as `std::string_view NS::NAME()`.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kBrotliWindowBits = 22;
constexpr int kBrotliQuality = BROTLI_MAX_QUALITY;

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "asset_gen: " << message << "\n";
    std::exit(1);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) fail("cannot read " + path.string());
    return std::move(bytes).str();
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) fail("cannot write " + path.string());
}

// One Brotli stream with the fixed window. The streaming encoder is used because the one-shot call writes
// an empty input with the smallest window, and every entry must carry the same one.
std::string brotli_compress(const std::string& input) {
    BrotliEncoderState* encoder = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    if (!encoder) fail("out of memory");
    BrotliEncoderSetParameter(encoder, BROTLI_PARAM_QUALITY, kBrotliQuality);
    BrotliEncoderSetParameter(encoder, BROTLI_PARAM_LGWIN, kBrotliWindowBits);
    BrotliEncoderSetParameter(encoder, BROTLI_PARAM_SIZE_HINT,
                              static_cast<std::uint32_t>(std::min<std::size_t>(input.size(), 1u << 30)));
    std::string out;
    std::size_t available_in = input.size();
    auto next_in = reinterpret_cast<const std::uint8_t*>(input.data());
    std::uint8_t buffer[1 << 16];
    while (true) {
        std::size_t available_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        if (!BrotliEncoderCompressStream(encoder, BROTLI_OPERATION_FINISH, &available_in, &next_in, &available_out,
                                         &next_out, nullptr))
            fail("brotli compression failed");
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
        if (BrotliEncoderIsFinished(encoder)) break;
    }
    BrotliEncoderDestroyInstance(encoder);
    return out;
}

std::string script_hash_source(const std::string& content) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    if (!EVP_Digest(content.data(), content.size(), digest, &digest_size, EVP_sha256(), nullptr))
        fail("sha-256 failed");
    unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    int length = EVP_EncodeBlock(base64, digest, static_cast<int>(digest_size));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(length)) + "'";
}

// A C++ (and gperf) string literal of any bytes: printable ASCII as itself, everything else as a three-digit
// octal escape, which can never swallow the character after it.
std::string literal(std::string_view bytes, std::size_t wrap = 0) {
    std::string out = "\"";
    std::size_t line = 0;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
            line += 1;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
            line += 4;
        }
        if (wrap && line >= wrap) {
            out += "\"\n\"";
            line = 0;
        }
    }
    out += "\"";
    return out;
}

// Text for a // comment of the generated code: a line feed would end the comment and a backslash at its end
// would continue it onto the next line, so control bytes and backslashes are written as \xNN.
std::string comment_text(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

struct Entry {
    std::string key;
    std::string stored;
    std::size_t content_size;
};

// Every regular file under the folder, symlinked folders and files followed, in byte order of the key. A
// missing folder is an error: a program without its pages would answer 404 to every one.
std::map<std::string, fs::path> list_folder(const fs::path& dir) {
    std::map<std::string, fs::path> files;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) fail("the folder " + dir.string() + " does not exist");
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::follow_directory_symlink, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        files.emplace("/" + it->path().lexically_relative(dir).generic_string(), it->path());
    }
    if (ec) fail("cannot list " + dir.string() + ": " + ec.message());
    return files;
}

bool run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) fail("cannot start " + args[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) fail("waitpid failed");
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The perfect-hash lookup of the keys, as gperf writes it; retried with more effort when the quick search
// finds no hash.
std::string perfect_hash(const std::vector<Entry>& entries, const std::string& name, const std::string& gperf,
                         const fs::path& work) {
    std::string input =
        "%language=C++\n%struct-type\n%omit-struct-type\n%readonly-tables\n%compare-lengths\n"
        "%define class-name " + name + "_hash\n%define lookup-function-name find\n"
        "struct tk::context::AssetRecord { const char* name; };\n%%\n";
    for (std::size_t i = 0; i < entries.size(); ++i)
        input += literal(entries[i].key) + ", kData" + std::to_string(i) + ", " +
                 std::to_string(entries[i].stored.size()) + "u, " + std::to_string(entries[i].content_size) + "u\n";
    fs::path source = work / (name + ".gperf");
    fs::path output = work / (name + ".gperf.out");
    write_file(source, input);
    const std::vector<std::vector<std::string>> attempts = {
        {}, {"--multiple-iterations=100"}, {"--key-positions=*", "--multiple-iterations=100", "--size-multiple=3"}};
    for (const auto& extra : attempts) {
        std::vector<std::string> args = {gperf};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("--output-file=" + output.string());
        args.push_back(source.string());
        if (run_program(args)) {
            std::string code = read_file(output);
            fs::remove(output);
            return code;
        }
    }
    fail("gperf found no perfect hash for " + name);
}

struct Options {
    std::map<std::string, std::string> named;
    std::vector<std::string> rest;
};

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.starts_with("--")) {
            if (i + 1 >= argc) fail("missing value of " + arg);
            options.named[arg.substr(2)] = argv[++i];
        } else {
            options.rest.push_back(arg);
        }
    }
    return options;
}

const std::string& required(const Options& options, const std::string& name) {
    auto it = options.named.find(name);
    if (it == options.named.end()) fail("missing --" + name);
    return it->second;
}

int make_table(const Options& options) {
    const fs::path dir = required(options, "dir");
    const std::string name = required(options, "name");
    const fs::path out_cpp = required(options, "out-cpp");
    const fs::path out_hpp = required(options, "out-hpp");
    const std::string gperf = required(options, "gperf");

    std::vector<Entry> entries;
    std::set<std::string> hashes;
    for (const auto& [key, path] : list_folder(dir)) {
        std::string content = read_file(path);
        if (content.size() > std::numeric_limits<std::uint32_t>::max()) fail(key + " is too large to embed");
        if (key.ends_with(".js") || key.ends_with(".mjs")) hashes.insert(script_hash_source(content));
        std::string stored = brotli_compress(content);
        if (stored.size() > std::numeric_limits<std::uint32_t>::max()) fail(key + " is too large to embed");
        entries.push_back({key, std::move(stored), content.size()});
    }

    std::string code = "// Generated by asset_gen from the files of " + comment_text(dir.generic_string()) +
                       "; do not edit.\n#include <cstring>\n#include <string_view>\n\n"
                       "#include \"context/assets.hpp\"\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < entries.size(); ++i)
        code += "// " + comment_text(entries[i].key) + "\nconstexpr char kData" + std::to_string(i) + "[] =\n" +
                literal(entries[i].stored, 100) + ";\n\n";
    code += "}  // namespace\n\n";
    if (!entries.empty()) code += perfect_hash(entries, name, gperf, out_cpp.parent_path()) + "\n";

    code += "namespace tk::context {\n\nnamespace {\n\n";
    code += "const AssetRecord* lookup(std::string_view path) {\n";
    code += entries.empty() ? "    (void)path;\n    return nullptr;\n"
                            : "    return " + name + "_hash::find(path.data(), path.size());\n";
    code += "}\n\n";
    if (hashes.empty()) {
        code += "constexpr std::span<const std::string_view> kScriptHashes{};\n\n";
    } else {
        code += "constexpr std::string_view kScriptHashes[] = {\n";
        for (const auto& hash : hashes) code += "    " + literal(hash) + ",\n";
        code += "};\n\n";
    }
    code += "constexpr EmbeddedAssetTable kTable(lookup, kScriptHashes);\n\n}  // namespace\n\n";
    code += "const EmbeddedAssetTable& " + name + "() { return kTable; }\n\n}  // namespace tk::context\n";
    write_file(out_cpp, code);

    write_file(out_hpp, "// Generated by asset_gen; do not edit.\n#pragma once\n#include \"context/assets.hpp\"\n\n"
                        "namespace tk::context {\n\n// The files of " + comment_text(dir.generic_string()) +
                        ".\nconst EmbeddedAssetTable& " + name + "();\n\n}  // namespace tk::context\n");
    return 0;
}

int embed_files(const Options& options) {
    const std::string ns = required(options, "namespace");
    const fs::path out_cpp = required(options, "out-cpp");
    std::string code = "// Generated by asset_gen; do not edit.\n#include <string_view>\n\nnamespace " + ns + " {\n\n";
    for (const auto& item : options.rest) {
        auto equals = item.find('=');
        if (equals == std::string::npos || equals == 0) fail("expected NAME=PATH, got " + item);
        std::string content = read_file(item.substr(equals + 1));
        code += "std::string_view " + item.substr(0, equals) + "() {\n    static constexpr char bytes[] =\n" +
                literal(content, 100) + ";\n    return {bytes, " + std::to_string(content.size()) + "u};\n}\n\n";
    }
    code += "}  // namespace " + ns + "\n";
    write_file(out_cpp, code);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) fail("usage: asset_gen table|embed [options]");
    std::string command = argv[1];
    Options options = parse_options(argc, argv);
    if (command == "table") return make_table(options);
    if (command == "embed") return embed_files(options);
    fail("unknown command " + command);
}
