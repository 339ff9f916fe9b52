/*
 * Pins the exact wording of the print failure messages in Spanish and English, and of the error
 * texts that go into them. The expected strings are written out in full, so a change of one space
 * or full stop fails a test. The last argument of each message function picks the language: false
 * gives Spanish, true English. No tool runs here; the outcome of lp is a wait status made by hand.
 */
#include "printing/messages.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>

#include <gtest/gtest.h>

namespace tk::printing {

namespace {
// The exit code sits above the low eight bits, which stay zero for a normal exit: exited(2) is
// 512.
int exited(int code) { return code << 8; }  // a waitpid status of a normal exit
}  // namespace

TEST(PrintMessages, EachFailureInBothLanguages) {
    // Each row builds both languages from the same input. The host " host :9100" keeps its leading
    // space, so two spaces are expected before it: messages show the address as it was given.
    struct Case {
        std::string got_es, got_en, es, en;
    } cases[] = {
        {serial_open_message("/dev/ttyUSB0", "No such file or directory", false),
         serial_open_message("/dev/ttyUSB0", "No such file or directory", true),
         "No se pudo abrir el puerto /dev/ttyUSB0: No such file or directory. Revisa que la impresora esté "
         "encendida y emparejada.",
         "The port /dev/ttyUSB0 could not be opened: No such file or directory. Check that the printer is on "
         "and paired."},
        {serial_write_message("/dev/ttyS1", "Operation timed out", false),
         serial_write_message("/dev/ttyS1", "Operation timed out", true),
         "No se pudo escribir en el puerto /dev/ttyS1: Operation timed out.",
         "Could not write to the port /dev/ttyS1: Operation timed out."},
        {network_not_found_message(" host :9100", false), network_not_found_message(" host :9100", true),
         "No se encontró la impresora  host :9100. Revisa la dirección IP.",
         "The printer  host :9100 was not found. Check its IP address."},
        {network_no_answer_message("10.0.0.9:9101", false), network_no_answer_message("10.0.0.9:9101", true),
         "La impresora no respondió en 10.0.0.9:9101. Revisa que esté encendida y en la misma red.",
         "The printer did not answer at 10.0.0.9:9101. Check that it is on and on the same network."},
        {network_dropped_message("p:9100", false), network_dropped_message("p:9100", true),
         "Se cortó la conexión con la impresora en p:9100 mientras imprimía.",
         "The connection to the printer at p:9100 dropped while printing."},
        {cups_missing_message(false), cups_missing_message(true),
         "No se encontró el sistema de impresión (CUPS) en esta computadora.",
         "The printing system (CUPS) was not found on this computer."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got_es, c.es);
        EXPECT_EQ(c.got_en, c.en);
    }
}

TEST(PrintMessages, LpRejectionCarriesTheToolsTrimmedErrorText) {
    // Exit code 0 means the job was taken, even if lp wrote a warning.
    EXPECT_EQ(lp_rejected_message("Caja", exited(0), "lp: warning\n", false), std::nullopt);
    EXPECT_EQ(lp_rejected_message("Caja 1", exited(1), "  lp: The printer or class does not exist.\n", false),
              "La impresora Caja 1 no aceptó el trabajo: lp: The printer or class does not exist.");
    // The bytes c2 a0 are a no-break space in UTF-8, so trimming has to cover more than ASCII
    // white space.
    EXPECT_EQ(lp_rejected_message("Caja 1", exited(2), "\xc2\xa0oops\t", true),
              "The printer Caja 1 did not take the job: oops");
    // No final full stop; an empty error text leaves the message ending in ": ".
    EXPECT_EQ(lp_rejected_message("q", exited(1), "", false), "La impresora q no aceptó el trabajo: ");
    // The byte ff cannot occur in UTF-8. It is replaced by U+FFFD (ef bf bd), which keeps the
    // message valid text.
    EXPECT_EQ(lp_rejected_message("q", exited(1), "bad \xff byte", true),
              "The printer q did not take the job: bad \xef\xbf\xbd byte");
    // An unshifted signal number is the wait status of a process that the signal ended. It has no
    // exit code but still counts as a rejection.
    EXPECT_EQ(lp_rejected_message("q", SIGKILL, "", true), "The printer q did not take the job: ");
}

TEST(PrintMessages, SerialErrorTextsInTheCustomaryWording) {
    // This wording is not glibc's: strerror there gives "Input/output error" for EIO and
    // "Inappropriate ioctl for device" for ENOTTY. Numbers outside the table, negative ones too,
    // give "Unknown errno".
    struct Case {
        int error;
        const char* text;
    } cases[] = {
        {EPERM, "Operation not permitted"},   {ENOENT, "No such file or directory"}, {EIO, "I/O error"},
        {ENXIO, "No such device or address"}, {EACCES, "Permission denied"},         {EBUSY, "Device or resource busy"},
        {ENODEV, "No such device"},           {EINVAL, "Invalid argument"},          {ENOTTY, "Not a typewriter"},
        {ETIMEDOUT, "Operation timed out"},   {ECONNREFUSED, "Connection refused"},  {0x7fff, "Unknown errno"},
        {-3, "Unknown errno"},
    };
    for (const auto& c : cases) EXPECT_EQ(serial_error_text(c.error), c.text) << c.error;
}

TEST(PrintMessages, OsErrorTextNamesTheNumber) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

}  // namespace tk::printing
