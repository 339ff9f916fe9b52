/*
 * Builds a small imitation of the kernel's device tree on disk and checks what SysfsSerialPorts
 * reads from it. A test makes a device folder first, hangs a tty under it, then gives the root to
 * the enumerator; the USB names lie in a folder above the one the tty links to. The result is
 * compared as whole records and as the labels derived from them.
 */
#include "printing/serial_ports.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace tk::printing {

namespace fs = std::filesystem;

namespace {

// A sysfs tree laid out as the kernel lays it out: class entries link to device folders, and a tty's
// "device" link points at the device it hangs under.
class FakeSysfs {
public:
    const fs::path& root() const { return dir_.path(); }

    fs::path device(const std::string& relative) {
        auto path = root() / "sys/devices" / relative;
        fs::create_directories(path);
        return path;
    }
    static void attribute(const fs::path& folder, const std::string& name, const std::string& value) {
        // The newline imitates the kernel's own attributes. The expected names carry none, so the
        // reader has to strip it.
        std::ofstream(folder / name, std::ios::binary) << value << "\n";
    }
    // A USB device folder with its identity attributes.
    fs::path usb_device(const std::string& relative, std::optional<std::string> product,
                        std::optional<std::string> manufacturer) {
        auto path = device(relative);
        attribute(path, "idVendor", "067b");
        if (product) attribute(path, "product", *product);
        if (manufacturer) attribute(path, "manufacturer", *manufacturer);
        return path;
    }
    // /sys/class/tty/<name>, linked to its own folder under the device, with a relative "device" link.
    void tty(const std::string& name, const std::optional<fs::path>& parent, const std::optional<std::string>& type = {}) {
        fs::path own = parent ? *parent / "tty" / name : root() / "sys/devices/virtual/tty" / name;
        fs::create_directories(own);
        // The target is relative to the folder holding the link: from <parent>/tty/ttyS0 it is
        // "../..". That folder has to exist before the link can be placed in it.
        if (parent) fs::create_directory_symlink(fs::relative(*parent, own), own / "device");
        if (type) attribute(own, "type", *type);
        fs::create_directories(root() / "sys/class/tty");
        fs::create_directory_symlink(fs::relative(own, root() / "sys/class/tty"), root() / "sys/class/tty" / name);
    }

private:
    tk::test::TempDir dir_;
};

}  // namespace

TEST(SysfsSerialPorts, FindsPortsWithTheirKindAndNames) {
    FakeSysfs sysfs;
    sysfs.usb_device("pci0000:00/0000:00:14.0/usb1/1-2", "USB-Serial Controller", "Prolific");
    // The names sit in 1-2, two folders above this device, but for ttyACM0 the folder 1-4 is just
    // one above. A lookup of fixed depth would miss one of them.
    sysfs.tty("ttyUSB0", sysfs.device("pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0"));
    sysfs.usb_device("pci0000:00/0000:00:14.0/usb1/1-3", std::nullopt, "FTDI");
    sysfs.tty("ttyUSB1", sysfs.device("pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/ttyUSB1"));
    sysfs.usb_device("pci0000:00/0000:00:14.0/usb1/1-4", std::nullopt, std::nullopt);
    sysfs.tty("ttyACM0", sysfs.device("pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0"));
    sysfs.usb_device("pci0000:00/0000:00:14.0/usb1/1-5", "Caja \xff", std::nullopt);
    sysfs.tty("ttyACM1", sysfs.device("pci0000:00/0000:00:14.0/usb1/1-5/1-5:1.0"));
    sysfs.tty("ttyS0", sysfs.device("pnp0/00:01"), "4");
    sysfs.tty("ttyS1", sysfs.device("platform/serial8250"), "0");  // registered, but no UART behind it
    // Laid out exactly like tty0, with no "device" link, yet expected as a port: the name alone
    // tells them apart.
    sysfs.tty("rfcomm0", std::nullopt);
    sysfs.tty("tty0", std::nullopt);
    sysfs.tty("console", std::nullopt);
    sysfs.tty("ptmx", std::nullopt);

    auto ports = SysfsSerialPorts(sysfs.root()).enumerate();
    ASSERT_TRUE(ports);
    // Ordered by path, because a directory is listed in no set order. The byte 0xff is not valid
    // UTF-8 and comes back as U+FFFD (EF BF BD).
    std::vector<SerialPort> expected = {
        {"/dev/rfcomm0", SerialKind::bluetooth},
        {"/dev/ttyACM0", SerialKind::usb, std::nullopt, std::nullopt},
        {"/dev/ttyACM1", SerialKind::usb, "Caja \xEF\xBF\xBD", std::nullopt},
        {"/dev/ttyS0", SerialKind::other},
        {"/dev/ttyUSB0", SerialKind::usb, "USB-Serial Controller", "Prolific"},
        {"/dev/ttyUSB1", SerialKind::usb, std::nullopt, "FTDI"},
    };
    EXPECT_EQ(*ports, expected);

    std::vector<std::string> labels;
    for (const auto& port : *ports) labels.push_back(serial_port_label(port));
    // The product wins over the manufacturer, and "USB" stands in when both are absent. ttyS0, of
    // kind other, gets an empty label.
    EXPECT_EQ(labels, (std::vector<std::string>{"Bluetooth", "USB", "Caja \xEF\xBF\xBD", "", "USB-Serial Controller",
                                                "FTDI"}));
}

TEST(SysfsSerialPorts, AMissingTtyClassFailsTheEnumeration) {
    tk::test::TempDir empty;
    // A failure has to differ from an empty list, which would mean a machine without ports.
    EXPECT_EQ(SysfsSerialPorts(empty.path()).enumerate(), std::nullopt);
    EXPECT_EQ(SysfsSerialPorts(empty.path() / "absent").enumerate(), std::nullopt);
}

TEST(SysfsSerialPorts, ReadsThisMachine) {
    // Whatever ports it has, the real sysfs reads without failing, and consoles are never offered.
    auto ports = SysfsSerialPorts().enumerate();
    ASSERT_TRUE(ports);
    for (const auto& port : *ports) {
        EXPECT_TRUE(port.path.starts_with("/dev/")) << port.path;
        EXPECT_NE(port.path, "/dev/console");
        EXPECT_NE(port.path, "/dev/ptmx");
    }
}

}  // namespace tk::printing
