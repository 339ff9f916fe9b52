#pragma once
// The serial ports of this computer, as the printer list offers them.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tk::printing {

enum class SerialKind { usb, bluetooth, other };

struct SerialPort {
    std::string path;  // the device path, "/dev/ttyUSB0"
    SerialKind kind = SerialKind::other;
    std::optional<std::string> usb_product;  // USB only; each possibly absent
    std::optional<std::string> usb_vendor;
    bool operator==(const SerialPort&) const = default;
};

class SerialPortSource {
public:
    virtual ~SerialPortSource() = default;
    // Every port in enumeration order, or nullopt when the enumeration failed at any point.
    virtual std::optional<std::vector<SerialPort>> enumerate() const = 0;
};

// Reads /sys/class/tty under root: each entry with a device link is a port; USB ports carry the product
// and manufacturer of their USB device, Bluetooth RFCOMM ports (rfcomm*) are Bluetooth.
class SysfsSerialPorts : public SerialPortSource {
public:
    explicit SysfsSerialPorts(std::filesystem::path root = "/") : root_(std::move(root)) {}
    std::optional<std::vector<SerialPort>> enumerate() const override;

private:
    std::filesystem::path root_;
};

// The name a port is offered under: a USB port's product, else its vendor, else "USB"; "Bluetooth"; or "".
std::string serial_port_label(const SerialPort& port);

}  // namespace tk::printing
