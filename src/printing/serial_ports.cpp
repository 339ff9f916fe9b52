#include "printing/serial_ports.hpp"

#include <algorithm>
#include <system_error>

#include "base/text.hpp"
#include "printing/files.hpp"

namespace tk::printing {

namespace fs = std::filesystem;

namespace {

// A sysfs attribute without its final line feed; nullopt when it cannot be read.
std::optional<std::string> read_attribute(const fs::path& path) {
    auto text = read_whole_file(path);
    if (!text) return std::nullopt;
    if (text->ends_with('\n')) text->pop_back();
    return base::utf8_lossy(*text);
}

// The USB device (the folder with an idVendor attribute) that the tty's device hangs under, if any.
std::optional<fs::path> usb_ancestor(const fs::path& device, const fs::path& root) {
    std::error_code error;
    for (fs::path at = device; !at.empty() && at != root && at != at.parent_path(); at = at.parent_path()) {
        if (fs::exists(at / "idVendor", error)) return at;
    }
    return std::nullopt;
}

// A UART that the serial driver registered without finding hardware behind it reports type 0.
bool phantom_uart(const fs::path& entry) {
    auto type = read_attribute(entry / "type");
    return type && *type == "0";
}

}  // namespace

std::optional<std::vector<SerialPort>> SysfsSerialPorts::enumerate() const {
    std::error_code error;
    const fs::path class_dir = root_ / "sys/class/tty";
    const fs::path real_root = fs::canonical(root_, error);
    if (error) return std::nullopt;

    std::vector<std::string> names;
    for (fs::directory_iterator it(class_dir, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    if (error) return std::nullopt;
    std::sort(names.begin(), names.end());

    std::vector<SerialPort> ports;
    for (const auto& name : names) {
        const fs::path entry = class_dir / name;
        SerialPort port;
        port.path = base::utf8_lossy("/dev/" + name);
        if (name.starts_with("rfcomm")) {
            // RFCOMM ttys exist only while bound; their parent device comes and goes with the connection.
            port.kind = SerialKind::bluetooth;
            ports.push_back(std::move(port));
            continue;
        }
        // Consoles, virtual terminals and pseudo-terminals have no device behind them.
        if (!fs::exists(entry / "device", error)) continue;
        if (phantom_uart(entry)) continue;
        auto device = fs::canonical(entry / "device", error);
        if (error) return std::nullopt;
        if (auto usb = usb_ancestor(device, real_root)) {
            port.kind = SerialKind::usb;
            port.usb_product = read_attribute(*usb / "product");
            port.usb_vendor = read_attribute(*usb / "manufacturer");
        }
        ports.push_back(std::move(port));
    }
    return ports;
}

std::string serial_port_label(const SerialPort& port) {
    switch (port.kind) {
        case SerialKind::usb:
            if (port.usb_product) return *port.usb_product;
            if (port.usb_vendor) return *port.usb_vendor;
            return "USB";
        case SerialKind::bluetooth: return "Bluetooth";
        case SerialKind::other: return "";
    }
    return "";
}

}  // namespace tk::printing
