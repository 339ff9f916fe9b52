/*
 * Words the failures of print jobs in Spanish or English, chosen by one flag. The serial messages
 * take the cause as finished text and insert it untranslated, while the lp messages work from an
 * error code, or from a wait status and what lp wrote to stderr. Where a function returns an
 * optional, nullopt means there is nothing to report. The last two functions turn error numbers
 * into text, each with its own wording.
 */
#include "printing/messages.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "base/text.hpp"

namespace tk::printing {

namespace {

// Callers build both wordings before one is chosen; taking them by value lets the chosen one be
// moved out.
std::string pick(bool english, std::string spanish, std::string english_text) {
    return english ? std::move(english_text) : std::move(spanish);
}

// The classic wording where the C libraries differ; the rest is the system's own.
const char* classic_error_text(int error) {
    // EWOULDBLOCK has the same value as EAGAIN on Linux, so a case of its own would not compile.
    switch (error) {
        case EPERM: return "Operation not permitted";
        case ENOENT: return "No such file or directory";
        case ESRCH: return "No such process";
        case EINTR: return "Interrupted system call";
        // glibc says "Input/output error" here.
        case EIO: return "I/O error";
        case ENXIO: return "No such device or address";
        case E2BIG: return "Argument list too long";
        case ENOEXEC: return "Exec format error";
        case EBADF: return "Bad file descriptor";
        case ECHILD: return "No child processes";
        case EAGAIN: return "Resource temporarily unavailable";
        case ENOMEM: return "Cannot allocate memory";
        case EACCES: return "Permission denied";
        case EFAULT: return "Bad address";
        case ENOTBLK: return "Block device required";
        case EBUSY: return "Device or resource busy";
        case EEXIST: return "File exists";
        case EXDEV: return "Cross-device link";
        case ENODEV: return "No such device";
        case ENOTDIR: return "Not a directory";
        case EISDIR: return "Is a directory";
        case EINVAL: return "Invalid argument";
        case ENFILE: return "Too many open files in system";
        case EMFILE: return "Too many open files";
        // glibc says "Inappropriate ioctl for device" here.
        case ENOTTY: return "Not a typewriter";
        case ETXTBSY: return "Text file busy";
        case EFBIG: return "File too large";
        case ENOSPC: return "No space left on device";
        case ESPIPE: return "Illegal seek";
        case EROFS: return "Read-only file system";
        case EMLINK: return "Too many links";
        case EPIPE: return "Broken pipe";
        case EDOM: return "Numerical argument out of domain";
        case ERANGE: return "Numerical result out of range";
        // glibc says "Connection timed out" here.
        case ETIMEDOUT: return "Operation timed out";
        // Null sends serial_error_text on to strerror_r.
        default: return nullptr;
    }
}

}  // namespace

std::string serial_open_message(std::string_view path, std::string_view error, bool english) {
    // Copied into strings because the concatenation below needs std::string operands, not views.
    const std::string p(path), e(error);
    return pick(english,
                "No se pudo abrir el puerto " + p + ": " + e + ". Revisa que la impresora esté encendida y emparejada.",
                "The port " + p + " could not be opened: " + e + ". Check that the printer is on and paired.");
}

std::string serial_write_message(std::string_view path, std::string_view error, bool english) {
    const std::string p(path), e(error);
    return pick(english, "No se pudo escribir en el puerto " + p + ": " + e + ".",
                "Could not write to the port " + p + ": " + e + ".");
}

std::string network_not_found_message(std::string_view addr, bool english) {
    const std::string a(addr);
    return pick(english, "No se encontró la impresora " + a + ". Revisa la dirección IP.",
                "The printer " + a + " was not found. Check its IP address.");
}

std::string network_no_answer_message(std::string_view addr, bool english) {
    const std::string a(addr);
    return pick(english, "La impresora no respondió en " + a + ". Revisa que esté encendida y en la misma red.",
                "The printer did not answer at " + a + ". Check that it is on and on the same network.");
}

std::string network_dropped_message(std::string_view addr, bool english) {
    const std::string a(addr);
    return pick(english, "Se cortó la conexión con la impresora en " + a + " mientras imprimía.",
                "The connection to the printer at " + a + " dropped while printing.");
}

std::string cups_missing_message(bool english) {
    return pick(english, "No se encontró el sistema de impresión (CUPS) en esta computadora.",
                "The printing system (CUPS) was not found on this computer.");
}

// An lp stopped at its time limit may already have handed the job over, so the text asks for a
// check and does not say that printing failed.
std::string cups_timeout_message(bool english) {
    return pick(english, "El sistema de impresión (CUPS) no respondió a tiempo. Revisa si el trabajo se imprimió.",
                "The printing system (CUPS) did not answer in time. Check whether the job printed.");
}

std::string lp_failed_message(std::error_code error, bool english) {
    // Comparing with std::errc goes through the error condition, so ETIMEDOUT matches in the
    // system category as well as the generic one. Any other error gets the wording for missing
    // CUPS.
    return error == std::errc::timed_out ? cups_timeout_message(english) : cups_missing_message(english);
}

std::optional<std::string> lp_rejected_message(std::string_view printer, int status, std::string_view stderr_bytes,
                                               bool english) {
    // status is a raw wait status, not an exit code: exit code 1 arrives as 256. WIFEXITED has to
    // be tested as well, since a process killed by signal 9 has status 9, whose exit code bits are
    // 0 and would pass for success.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    const std::string name(printer);
    // The outer std::string takes its copy while the temporary from utf8_lossy still exists;
    // keeping only a trimmed view of it would dangle.
    const std::string text(base::trim_unicode_space(base::utf8_lossy(stderr_bytes)));
    return pick(english, "La impresora " + name + " no aceptó el trabajo: " + text,
                "The printer " + name + " did not take the job: " + text);
}

std::optional<std::string> unknown_queue_message(std::string_view printer, bool english) {
    // Program arguments end at the first NUL, so "ab\0cd" would reach lp as "ab" and could name a
    // different queue. Such a name is answered here without running lp.
    if (printer.find('\0') == std::string_view::npos) return std::nullopt;
    // W_EXITCODE(1, 0) packs exit code 1 into a wait status, so lp_rejected_message takes its
    // failure path and returns a message, worded as if lp itself had refused the queue.
    return lp_rejected_message(printer, W_EXITCODE(1, 0), "lp: The printer or class does not exist.", english);
}

std::string serial_error_text(int error) {
    if (const char* text = classic_error_text(error)) return text;
    char buffer[256];
    // The GNU strerror_r returns a pointer to the text, which may or may not be the buffer.
    std::string text = strerror_r(error, buffer, sizeof buffer);
    // glibc puts the number after the phrase, as in "Unknown error 9999"; the prefix test replaces
    // the whole text, so the number is dropped.
    return text.starts_with("Unknown error") ? "Unknown errno" : text;
}

// Uses the system's wording throughout, without the classic table: EIO gives "Input/output error
// (os error 5)" here, but "I/O error" from serial_error_text.
std::string os_error_text(int error) {
    char buffer[256];
    return std::string(strerror_r(error, buffer, sizeof buffer)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace tk::printing
