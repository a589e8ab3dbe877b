// What identifies the physical card under test, as far as the driver tells
// it. An empty text is a figure the driver did not give: it is left out of
// every report, never guessed.
#pragma once

#include <string>

struct DeviceIdentity {
    std::string uuid;               // the physical card's, e.g. "GPU-4f1d5c3a-..."
    std::string serial;             // the board's serial number
    std::string vbios_version;      // e.g. "94.02.42.00.a1"
    std::string board_part_number;  // e.g. "900-1G133-2530-000"
    // "MIG instance" or "virtual GPU" when the CUDA device is not a whole
    // physical card; empty otherwise.
    std::string kind;
    std::string instance_uuid;  // a MIG instance's own UUID, as CUDA gives it
};
