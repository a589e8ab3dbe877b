// The fields that identify the physical card, as the status review and the
// report print them; a text the driver did not give is left out.
#pragma once

#include "console/output_sink.h"

#include "engine/device_identity.h"

#include <string>
#include <utility>
#include <vector>

// The labelled texts the driver gave, in the report's order.
std::vector<std::pair<std::string, std::string>> identity_field_list(const DeviceIdentity& identity);

void print_identity_fields(const DeviceIdentity& identity, OutputSink& out);
