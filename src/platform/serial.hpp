// Serial ports of the computer, through libserialport: on Linux the tty devices that have a serial
// driver behind them, named by their device path (the settings card still calls it "Port COM").
#pragma once

#include <string>
#include <vector>

#include "core/result.hpp"

namespace serial {

// Names of the serial ports in the library's enumeration order, neither filtered nor sorted; empty
// when the computer has none. The error text says why the list could not be read.
core::Result<std::vector<std::string>> list_ports();

}  // namespace serial
