/*
 * Exercises loading, saving and validating printer settings. The load and save tests work on real
 * files in a temporary folder and compare the bytes on disk with settings_file_text. The
 * PrinterState tests then check that the file and the copy in memory stay in step, after failed
 * saves and under concurrent ones. The last test needs no file: it runs validate_settings over a
 * table and compares the first message it gives.
 */
#include "printing/state.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace tk::printing {

namespace fs = std::filesystem;

namespace {

// The stream is a temporary, so it is flushed and closed when the statement ends and the next line
// can read the complete file. Opening it also cuts off any earlier content, but the parent folder
// must already exist.
void write(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Everything but the queue name keeps its default, so two results compare equal exactly when their
// names do.
Settings queue_ticket(std::string name) { return Settings{.ticket = Ticket{.target = SystemTarget{std::move(name)}}}; }

}  // namespace

TEST(LoadSettingsFile, ReadsTheFileAsItIsOrStartsEmpty) {
    test::TempDir dir;
    auto path = dir.path() / "printers.json";
    EXPECT_EQ(load_settings_file(path), Settings{});  // missing

    struct Case {
        const char* what;
        std::string bytes;
        Settings expected;
    };
    // A load reports no error, so the four unreadable files must give the same default settings as
    // a missing one. The NUL case passes the length 8 (one NUL plus the seven letters of
    // "garbage") because a plain C string would end at the NUL and lose the tail under test.
    for (const auto& c : {
             Case{"not JSON", "{\"ticket\":", {}},
             Case{"an unknown kind", R"({"ticket":{"target":{"kind":"usb","path":"p"}}})", {}},
             Case{"a byte-order mark", "\xEF\xBB\xBF{}", {}},
             Case{"settings, a NUL and garbage",
                  std::string(R"({"ticket":{"target":{"kind":"system","name":"Q"}}})") + std::string("\0garbage", 8), {}},
             // Loaded without validation: a hand edit to 100 dots stays.
             Case{"100 dots", R"({"ticket":{"target":{"kind":"system","name":"Q"},"dots":100}})",
                  Settings{.ticket = Ticket{.target = SystemTarget{"Q"}, .dots = 100}}},
         }) {
        write(path, c.bytes);
        EXPECT_EQ(load_settings_file(path), c.expected) << c.what;
        // Reading the bytes back shows that a load does not repair, replace or delete a file it
        // cannot use, so a mistyped hand edit can still be corrected.
        EXPECT_EQ(test::read_file(path), c.bytes) << c.what << ": the file is left as it is";
    }

    // The last case left a file under this name, and it has to go before a folder can take its
    // place.
    fs::remove(path);
    fs::create_directory(path);  // a folder cannot be read as a file
    EXPECT_EQ(load_settings_file(path), Settings{});
}

TEST(SaveSettings, WritesTheFileFormThroughATemporaryFile) {
    test::TempDir dir;
    // Two levels of the path do not exist yet, so the save must create both before it can write.
    auto path = dir.path() / "missing" / "folders" / "printers.json";
    auto settings = queue_ticket("Caja");
    ASSERT_TRUE(save_settings(settings, path));
    EXPECT_EQ(test::read_file(path), settings_file_text(settings));
    EXPECT_FALSE(fs::exists(path.parent_path() / "printers.json.tmp"));

    // A temporary file left by an earlier failed save is overwritten.
    write(path.parent_path() / "printers.json.tmp", std::string(10000, 'x'));
    // If the stale file were written over without being cut first, the rest of its x bytes would
    // follow the new text and the comparison below would fail.
    ASSERT_TRUE(save_settings({}, path));
    EXPECT_EQ(test::read_file(path), settings_file_text({}));
    EXPECT_FALSE(fs::exists(path.parent_path() / "printers.json.tmp"));
}

TEST(SaveSettings, KeepsTheFileModeUnderTheCreationMask) {
    test::TempDir dir;
    auto path = dir.path() / "sub" / "printers.json";
    // The creation mask belongs to the whole process, so it is pinned to 022 to make the modes
    // predictable: 0666 becomes 0644 for the file and 0777 becomes 0755 for the folder.
    auto old_mask = ::umask(022);
    auto saved = save_settings({}, path);
    ::umask(old_mask);
    // Asserted after the mask is restored, because a failing ASSERT returns at once and would
    // leave the changed mask to later tests.
    ASSERT_TRUE(saved);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644));
    EXPECT_EQ(fs::status(path.parent_path()).permissions(), fs::perms(0755));
}

TEST(PrinterStateSave, AFailedWriteLeavesTheFileAndMemoryAsTheyWere) {
    // Each failure holds for root too: a folder where a file must go, a file where a folder must go.
    test::TempDir dir;
    {
        auto path = dir.path() / "printers.json";
        PrinterState state(path, dir.path() / "print", queue_ticket("Old"));
        // The folder has an entry inside, so a file cannot be moved over it, nor can it be removed
        // as an empty folder.
        fs::create_directories(path / "occupied");
        auto saved = state.save(queue_ticket("New"));
        ASSERT_FALSE(saved);
        // Memory may change only once the file is written; otherwise the program would print with
        // settings that are lost at the next start.
        EXPECT_EQ(state.snapshot(), queue_ticket("Old"));
        EXPECT_TRUE(fs::is_directory(path));
    }
    {
        write(dir.path() / "not-a-folder", "x");
        // The parent of the target is a regular file, so this save fails for want of a folder, not
        // at the file itself.
        PrinterState state(dir.path() / "not-a-folder" / "printers.json", dir.path() / "print", queue_ticket("Old"));
        ASSERT_FALSE(state.save(queue_ticket("New")));
        EXPECT_EQ(state.snapshot(), queue_ticket("Old"));
    }
}

// Which saver wins is left open; what counts is that the file and memory agree on it. Writing the
// file and updating memory must therefore be one step for other savers. Otherwise A could write
// the file, B write both, and A then set memory, leaving B on disk and A in memory.
TEST(PrinterStateSave, ConcurrentSavesLeaveFileAndMemoryEqual) {
    test::TempDir dir;
    auto path = dir.path() / "printers.json";
    PrinterState state(path, dir.path() / "print", {});
    for (int round = 0; round < 10; ++round) {
        std::vector<std::thread> savers;
        for (int i = 0; i < 8; ++i) {
            // The index is captured by value because the loop changes it while threads start. Name
            // lengths run from 1 for 'a' to 1 + 7 * 37 = 260 for 'h'.
            savers.emplace_back([&, i] {
                // Names of different lengths, so interleaved writes would show as a broken file.
                ASSERT_TRUE(state.save(queue_ticket(std::string(1 + i * 37, static_cast<char>('a' + i)))));
            });
        }
        for (auto& saver : savers) saver.join();
        auto on_disk = deserialize_settings(test::read_file(path));
        // A file mixed from two saves would fail to parse here, before the comparison with memory.
        ASSERT_TRUE(on_disk) << "round " << round;
        EXPECT_EQ(*on_disk, state.snapshot()) << "round " << round;
    }
}

// Cases with two faults fix the order: width, then copies, then a blank target, then the driver
// rule. No message means the settings pass.
TEST(ValidateSettings, AppliesTheRulesInOrder) {
    struct Case {
        const char* what;
        Settings settings;
        std::optional<std::string> message;
    };
    // The defaults satisfy each rule for a system queue, so a case spells out just the value it
    // tests.
    auto ticket = [](Target target, std::uint32_t dots = 576, std::uint8_t copies = 1,
                     PrinterMode mode = PrinterMode::Escpos) {
        return Ticket{.target = std::move(target), .mode = mode, .dots = dots, .copies = copies};
    };
    const std::string width = "El ancho del papel no es válido.";
    const std::string copies = "Las copias deben ser 1 o 2.";
    const std::string choose = "Elige la impresora.";
    const std::string address = "Escribe la dirección IP de la impresora.";
    const std::string port = "Elige el puerto de la impresora.";
    const std::string driver = "Imprimir con el controlador solo sirve para una impresora instalada en el sistema.";
    // Blank covers more than ASCII spaces: U+3000 and the no-break space (bytes C2 A0) count as
    // well. Names with spaces around real text pass.
    for (const auto& c : {
             Case{"empty settings", {}, std::nullopt},
             Case{"every width that passes", {.ticket = ticket(SystemTarget{"Q"}, 384, 2)}, std::nullopt},
             Case{"512 dots", {.ticket = ticket(SystemTarget{"Q"}, 512)}, std::nullopt},
             Case{"500 dots and 3 copies: the width first", {.ticket = ticket(SystemTarget{"Q"}, 500, 3)}, width},
             Case{"100 dots", {.ticket = ticket(SystemTarget{"Q"}, 100)}, width},
             Case{"0 copies", {.ticket = ticket(SystemTarget{"Q"}, 576, 0)}, copies},
             Case{"3 copies before a blank name", {.ticket = ticket(SystemTarget{" "}, 576, 3)}, copies},
             Case{"a blank queue", {.ticket = ticket(SystemTarget{" \t\u3000"})}, choose},
             Case{"a host of spaces", {.ticket = ticket(NetworkTarget{"   ", 9100})}, address},
             Case{"port 0", {.ticket = ticket(NetworkTarget{"127.0.0.1", 0})}, address},
             Case{"a host need not look like an address", {.ticket = ticket(NetworkTarget{"caja", 1})}, std::nullopt},
             Case{"a blank serial path with the driver: the target first",
                  {.ticket = ticket(SerialTarget{"", 9600}, 576, 1, PrinterMode::Driver)}, port},
             Case{"baud 0 passes", {.ticket = ticket(SerialTarget{"/dev/ttyS0", 0})}, std::nullopt},
             Case{"the driver on the network", {.ticket = ticket(NetworkTarget{"h", 9100}, 576, 1, PrinterMode::Driver)},
                  driver},
             Case{"the driver on a serial port", {.ticket = ticket(SerialTarget{"/dev/ttyS0", 9600}, 576, 1, PrinterMode::Driver)},
                  driver},
             Case{"the driver on a system queue", {.ticket = ticket(SystemTarget{"Q"}, 576, 1, PrinterMode::Driver)},
                  std::nullopt},
             Case{"a blank sheet printer with a bad width", {.ticket = ticket(SystemTarget{"Q"}, 1), .page = Page{""}},
                  width},
             Case{"a blank sheet printer", {.page = Page{"\n"}}, choose},
             Case{"a blank label printer", {.page = Page{"P"}, .labels = Labels{"\xc2\xa0"}}, choose},
             Case{"names are not trimmed to pass", {.page = Page{" P "}, .labels = Labels{" L "}}, std::nullopt},
         }) {
        EXPECT_EQ(validate_settings(c.settings), c.message) << c.what;
    }
}

}  // namespace tk::printing
